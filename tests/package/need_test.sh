#!/usr/bin/env bash
# The cross and packaging targets on a machine that lacks their tools: each stops before
# it starts, with one line on standard error naming what is missing and the Debian
# packages that bring it, and leaves no build directory behind. Run as root, the targets
# would install the packages instead: the runs here are those of an unprivileged user.
set -euo pipefail
source "$(dirname "$0")/common.sh"

src="$work/tree"
"$root/tools/dist.sh" tree "$src"
chmod -R a+rX "$work"
as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)

# TARGET | the commands taken off the PATH | the line it must print
cases=(
  "build-windows|x86_64-w64-mingw32-g++-posix|make build-windows needs x86_64-w64-mingw32-g++-posix (package mingw-w64): apt-get install mingw-w64"
  "test-arm64|aarch64-linux-gnu-g++ qemu-aarch64|make test-arm64 needs aarch64-linux-gnu-g++ (package g++-aarch64-linux-gnu), qemu-aarch64 (package qemu-user): apt-get install g++-aarch64-linux-gnu qemu-user"
  "test-windows|x86_64-w64-mingw32-g++-posix python3|make test-windows needs x86_64-w64-mingw32-g++-posix (package mingw-w64), python3 (package python3): apt-get install mingw-w64 python3"
  "test-same-bytes WINE=|wine64|make test-same-bytes needs wine64 (package wine64): apt-get install wine64"
  "deb|dpkg-buildpackage dh|make deb needs dpkg-buildpackage (package dpkg-dev), dh (package debhelper): apt-get install dpkg-dev debhelper"
  "test-deb|lintian hardening-check|make test-deb needs lintian (package lintian), hardening-check (package devscripts): apt-get install lintian devscripts"
  "dist-windows|zip mandoc|make dist-windows needs zip (package zip), mandoc (package mandoc): apt-get install zip mandoc"
)
for case in "${cases[@]}"; do
  IFS='|' read -r target hidden line <<<"$case"
  bin="$work/bin-${target%% *}"
  # shellcheck disable=SC2086 # the commands are words
  path_without "$bin" $hidden
  chmod -R a+rX "$bin"
  status=0
  # shellcheck disable=SC2086 # a target and its make arguments
  (cd "$src" && env -u MAKELEVEL -u MAKEFLAGS -u MFLAGS PATH="$bin" "${as_user[@]}" make --no-print-directory $target) \
    >"$work/out" 2>"$work/err" </dev/null || status=$?
  [ "$status" -ne 0 ] || fail "make $target succeeded without $hidden"
  printf '%s\n' "$line" | cmp -s - <(grep -v '^make: \*\*\*' "$work/err") ||
    fail "make $target without $hidden printed: $(cat "$work/err")"
  [ ! -s "$work/out" ] || fail "make $target without $hidden printed on standard output: $(cat "$work/out")"
  leftovers=$(cd "$src" && find . -maxdepth 1 -name 'build*')
  [ -z "$leftovers" ] || fail "make $target without $hidden left $leftovers"
done

# need.sh itself: silent when all is there; a file that is missing, and a package of an
# architecture the machine lacks, which must be added first.
need="$src/tools/need.sh"
status=0
"${as_user[@]}" "$need" "make x" coreutils=ls coreutils=/bin/ls >"$work/out" 2>&1 || status=$?
[ "$status" -eq 0 ] && [ ! -s "$work/out" ] || fail "need.sh with all there: status $status, $(cat "$work/out")"
status=0
"${as_user[@]}" "$need" "make x" coreutils=ls zlib1g-dev:riscv64=/nonexistent/libz.a zlib1g-dev:riscv64=/nonexistent/zlib.h \
  >"$work/out" 2>"$work/err" || status=$?
line="make x needs /nonexistent/libz.a (package zlib1g-dev:riscv64), /nonexistent/zlib.h (package zlib1g-dev:riscv64): dpkg --add-architecture riscv64 && apt-get update && apt-get install zlib1g-dev:riscv64"
[ "$status" -eq 1 ] || fail "need.sh with files missing: status $status"
printf '%s\n' "$line" | cmp -s - "$work/err" || fail "need.sh with files missing printed: $(cat "$work/err")"
finish need_test
