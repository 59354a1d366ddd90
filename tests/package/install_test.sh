#!/usr/bin/env bash
# make install and make uninstall with PREFIX and DESTDIR, into a scratch directory:
# exactly the program, the manual page and (once docs/ holds it) the bash completion, the
# installed program runs, and uninstall removes them.
set -euo pipefail
source "$(dirname "$0")/common.sh"

stage="$work/stage"
prefix=/opt/veldor-test
make -C "$root" --no-print-directory install PREFIX="$prefix" DESTDIR="$stage" >"$work/log" 2>&1 ||
  { cat "$work/log" >&2; fail "make install failed"; finish install_test; }
expected=$({
  printf '%s\n' ".$prefix/bin/veldor" ".$prefix/share/man/man1/veldor.1"
  if [ -f "$root/docs/veldor.bash-completion" ]; then
    printf '%s\n' ".$prefix/share/bash-completion/completions/veldor"
  fi
} | LC_ALL=C sort)
[ "$(files_below "$stage")" = "$expected" ] ||
  fail "make install installed: $(files_below "$stage" | tr '\n' ' ')"
[ -x "$stage$prefix/bin/veldor" ] || fail "the installed program is not executable"
cmp -s "$root/docs/veldor.1" "$stage$prefix/share/man/man1/veldor.1" ||
  fail "the installed manual page differs from docs/veldor.1"
check_version "$stage$prefix/bin/veldor"

make -C "$root" --no-print-directory uninstall PREFIX="$prefix" DESTDIR="$stage" >"$work/log" 2>&1 ||
  { cat "$work/log" >&2; fail "make uninstall failed"; }
[ -z "$(files_below "$stage")" ] ||
  fail "make uninstall left: $(files_below "$stage" | tr '\n' ' ')"
finish install_test
