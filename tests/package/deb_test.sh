#!/usr/bin/env bash
# The Debian package of make deb: lintian on the source and binary packages, the binary
# package unpacked (its files, its fields, the program's hardening and its libraries, the
# unpacked program's --version), then installed with dpkg -i, run, and removed with
# dpkg -r, leaving nothing of it behind. Installing needs root (or sudo).
# Usage: tests/package/deb_test.sh [DIR]      (what make deb built, build/deb by default)
set -euo pipefail
source "$(dirname "$0")/common.sh"

dir="${1:-$root/build/deb}"
arch=$(dpkg --print-architecture)
deb="$dir/veldor_${version}_${arch}.deb"
changes="$dir/veldor_${version}_${arch}.changes"
[ -f "$deb" ] && [ -f "$changes" ] || { fail "no package $deb (make deb builds it)"; finish deb_test; }
[ "$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)" = "$version" ] ||
  fail "debian/changelog's version is not $version, that of CMakeLists.txt"

# lintian at its default level, no overrides: not a word, on either package.
lintian_status=0
lintian "$changes" >"$work/lintian" 2>"$work/lintian.err" || lintian_status=$?
[ "$lintian_status" -eq 0 ] && [ ! -s "$work/lintian" ] ||
  fail "lintian (status $lintian_status): $(cat "$work/lintian" "$work/lintian.err")"
[ -z "$(find "$root/debian" -name '*lintian-overrides*')" ] || fail "debian/ holds lintian overrides"

unpacked="$work/unpacked"
dpkg-deb -x "$deb" "$unpacked"
expected=(./usr/bin/veldor ./usr/share/doc/veldor/changelog.gz ./usr/share/doc/veldor/copyright
          ./usr/share/man/man1/veldor.1.gz)
completion="$root/docs/veldor.bash-completion"
[ -f "$completion" ] && expected+=(./usr/share/bash-completion/completions/veldor)
[ "$(files_below "$unpacked")" = "$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)" ] ||
  fail "the package holds: $(files_below "$unpacked" | tr '\n' ' ')"
[ "$(stat -c %a "$unpacked/usr/bin/veldor")" = 755 ] || fail "usr/bin/veldor is not mode 755"
gzip -dc "$unpacked/usr/share/man/man1/veldor.1.gz" | cmp -s "$root/docs/veldor.1" - ||
  fail "the packaged manual page differs from docs/veldor.1"
[ ! -f "$completion" ] ||
  cmp -s "$completion" "$unpacked/usr/share/bash-completion/completions/veldor" ||
  fail "the packaged bash completion differs from docs/veldor.bash-completion"
cmp -s "$root/debian/copyright" "$unpacked/usr/share/doc/veldor/copyright" ||
  fail "the packaged copyright file differs from debian/copyright"
check_version "$unpacked/usr/bin/veldor"

# Hardened (PIE, RELRO and BIND_NOW, _FORTIFY_SOURCE, stack protector), stripped, without
# .comment, and the C++ runtime a shared library. Control-flow protection is not asked:
# Debian 12's C library start files lack it, so the linker drops it from every program.
program="$unpacked/usr/bin/veldor"
hardening-check --nocfprotection "$program" >"$work/hardening" 2>&1 ||
  fail "hardening-check: $(cat "$work/hardening")"
sections=$(readelf -S -W "$program")
grep -Eq ' \.symtab ' <<<"$sections" && fail "the program is not stripped"
grep -Eq ' \.comment ' <<<"$sections" && fail "the program has a .comment section"
needed=$(objdump -p "$program" | awk '$1 == "NEEDED" {print $2}')
grep -q '^libstdc++\.so\.' <<<"$needed" || fail "the C++ runtime is linked in, not shared"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = veldor ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
grep -Eq '^[^<>]+ <[^<>@ ]+@[^<> ]+>$' <<<"$(field Maintainer)" ||
  fail "Maintainer is not a name and an address: $(field Maintainer)"
grep -qi 'example\.\(org\|com\|net\)>' <<<"$(field Maintainer)" &&
  fail "Maintainer is an example address: $(field Maintainer)"
# The short description on the field's own line, the long one below it.
description=$(field Description)
[ -n "$(head -n 1 <<<"$description")" ] || fail "no short description"
[ "$(wc -l <<<"$description")" -ge 3 ] || fail "no long description: $description"

# Every library the program needs comes from a package that Depends names.
# The package names of Depends, one a line, without versions; alternatives count too.
depends=$(field Depends)
depends_names=$(sed -E 's/ *\([^)]*\)//g; s/ *[,|] */\n/g' <<<"$depends")
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for soname in $needed; do
  package=$(dpkg -S "*/$multiarch/$soname" 2>/dev/null | head -n 1 | cut -d: -f1)
  if [ -z "$package" ]; then
    fail "no installed package holds $soname"
  elif ! grep -Fxq "$package" <<<"$depends_names"; then
    fail "Depends ($depends) does not name $package, which holds $soname"
  fi
done

# Installed and removed on this machine: every path of the package that was not there
# before is gone again after dpkg -r, and dpkg knows nothing more of it.
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
status_of() { dpkg-query -W -f='${db:Status-Status}' veldor 2>/dev/null || echo not-installed; }
if [ "$(status_of)" != not-installed ]; then
  fail "veldor is installed on this machine already ($(status_of)): not installing over it"
  finish deb_test
fi
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^\.\{0,1\}$' >"$work/paths"
while IFS= read -r path; do
  if [ ! -e "$path" ]; then printf '%s\n' "$path"; fi
done <"$work/paths" >"$work/new-paths"
trap '[ "$(status_of)" = not-installed ] || "${as_root[@]}" dpkg -r veldor >/dev/null; rm -rf "$work"' EXIT
if "${as_root[@]}" dpkg -i "$deb" >"$work/dpkg" 2>&1; then
  [ "$(status_of)" = installed ] || fail "after dpkg -i, veldor is $(status_of)"
  check_version /usr/bin/veldor
  [ -f /usr/share/man/man1/veldor.1.gz ] || fail "dpkg -i installed no manual page"
  "${as_root[@]}" dpkg -r veldor >"$work/dpkg" 2>&1 || fail "dpkg -r: $(cat "$work/dpkg")"
  [ "$(status_of)" = not-installed ] || fail "after dpkg -r, veldor is $(status_of)"
  while IFS= read -r path; do
    if [ -e "$path" ]; then fail "dpkg -r left $path"; fi
  done <"$work/new-paths"
else
  fail "dpkg -i: $(cat "$work/dpkg")"
fi
finish deb_test
