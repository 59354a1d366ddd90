#!/usr/bin/env bash
# A copy of the source tree built as a user without GoogleTest or the peer tools builds it:
# make (GoogleTest's package disabled, uuencode and uudeview off the PATH) builds the
# program and no test; make install puts the program, its manual page and its bash
# completion below the prefix, in bash-completion's place for /usr; make uninstall takes
# them away. The tree lacking a completion file gets one for the run.
set -euo pipefail
source "$(dirname "$0")/common.sh"

src="$work/veldor-$version"
"$root/tools/dist.sh" tree "$src"
completion_text="# a completion for the test
complete -o default veldor"
[ -f "$src/docs/veldor.bash-completion" ] || printf '%s\n' "$completion_text" >"$src/docs/veldor.bash-completion"

# The PATH of the machine, every command on it but the peer tools.
bin="$work/bin"
path_without "$bin" uuencode uudecode uudeview uuenview
lean() { PATH="$bin" make -C "$src" --no-print-directory "$@" >"$work/log" 2>&1; }

if ! lean CMAKE_ARGS=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON; then
  fail "make failed: $(tail -n 20 "$work/log")"
  finish lean_test
fi
[ -x "$src/build/veldor" ] || fail "make built no build/veldor"
[ -e "$src/build/tests" ] && fail "make built the tests: $(ls "$src/build/tests" | head -n 5 | tr '\n' ' ')"
grep -q '^VELDOR_BUILD_TESTS:BOOL=OFF$' "$src/build/CMakeCache.txt" ||
  fail "the tests are not off in a new build: $(grep '^VELDOR_BUILD_TESTS' "$src/build/CMakeCache.txt")"

# /usr takes the completion where bash-completion says (Debian's place when it is not
# installed); another prefix keeps it below itself.
usr_completions=/usr/share/bash-completion/completions
if pkg-config --exists bash-completion 2>/dev/null; then
  usr_completions=$(pkg-config --variable=completionsdir bash-completion)
fi
for prefix in /usr /opt/veldor-lean; do
  stage="$work/stage$(tr / - <<<"$prefix")"
  completions=$prefix/share/bash-completion/completions
  [ "$prefix" = /usr ] && completions=$usr_completions
  if ! lean install PREFIX="$prefix" DESTDIR="$stage"; then
    fail "make install PREFIX=$prefix failed: $(tail -n 20 "$work/log")"
    continue
  fi
  expected=$(printf '%s\n' ".$prefix/bin/veldor" ".$prefix/share/man/man1/veldor.1" \
    ".$completions/veldor" | LC_ALL=C sort)
  [ "$(files_below "$stage")" = "$expected" ] ||
    fail "make install PREFIX=$prefix installed: $(files_below "$stage" | tr '\n' ' ')"
  cmp -s "$src/docs/veldor.bash-completion" "$stage$completions/veldor" ||
    fail "the installed completion differs from docs/veldor.bash-completion"
  check_version "$stage$prefix/bin/veldor"
  lean uninstall PREFIX="$prefix" DESTDIR="$stage" || fail "make uninstall failed: $(tail -n 20 "$work/log")"
  [ -z "$(files_below "$stage")" ] || fail "make uninstall left: $(files_below "$stage" | tr '\n' ' ')"
done
finish lean_test
