#!/usr/bin/env bash
# The Debian package of make deb, unpacked with dpkg-deb -x: exactly the program and its
# manual page under /usr, its control fields, and the unpacked program's --version.
# Usage: tests/package/deb_test.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/common.sh"

build="${1:-$root/build}"
arch=$(dpkg --print-architecture)
deb="$build/veldor_${version}_${arch}.deb"
[ -f "$deb" ] || { fail "no package $deb (make deb builds it)"; finish deb_test; }

unpacked="$work/unpacked"
dpkg-deb -x "$deb" "$unpacked"
expected=$(printf '%s\n' ./usr/bin/veldor ./usr/share/man/man1/veldor.1.gz)
[ "$(files_below "$unpacked")" = "$expected" ] ||
  fail "the package holds: $(files_below "$unpacked" | tr '\n' ' ')"
[ "$(cd "$unpacked" && find . -mindepth 1 -maxdepth 1)" = ./usr ] ||
  fail "the package installs outside /usr"
[ "$(stat -c %a "$unpacked/usr/bin/veldor")" = 755 ] || fail "usr/bin/veldor is not mode 755"
gzip -dc "$unpacked/usr/share/man/man1/veldor.1.gz" | cmp -s "$root/docs/veldor.1" - ||
  fail "the packaged manual page differs from docs/veldor.1"
check_version "$unpacked/usr/bin/veldor"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = veldor ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
grep -Eq '^[^<>]+ <[^<>@ ]+@[^<> ]+>$' <<<"$(field Maintainer)" ||
  fail "Maintainer is not a name and an address: $(field Maintainer)"
# The short description on the field's own line, the long one below it.
description=$(field Description)
[ -n "$(head -n 1 <<<"$description")" ] || fail "no short description"
[ "$(wc -l <<<"$description")" -ge 3 ] || fail "no long description: $description"

# Every library the program needs comes from a package that Depends names.
# The package names of Depends, one a line, without versions; alternatives count too.
depends=$(field Depends)
depends_names=$(sed -E 's/ *\([^)]*\)//g; s/ *[,|] */\n/g' <<<"$depends")
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for soname in $(objdump -p "$unpacked/usr/bin/veldor" | awk '$1 == "NEEDED" {print $2}'); do
  package=$(dpkg -S "*/$multiarch/$soname" 2>/dev/null | head -n 1 | cut -d: -f1)
  if [ -z "$package" ]; then
    fail "no installed package holds $soname"
  elif ! grep -Fxq "$package" <<<"$depends_names"; then
    fail "Depends ($depends) does not name $package, which holds $soname"
  fi
done
finish deb_test
