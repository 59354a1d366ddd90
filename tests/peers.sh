#!/usr/bin/env bash
# The interoperability tests run the common peer tools: GNU sharutils (uuencode,
# uudecode), uudeview (uudeview, uuenview) and par2. Installs them from Debian's packages when
# they are missing and this runs as root; otherwise says what to install. The tests
# themselves fail, not skip, without them.
set -euo pipefail

missing=()
command -v uuencode >/dev/null 2>&1 && command -v uudecode >/dev/null 2>&1 || missing+=(sharutils)
command -v uudeview >/dev/null 2>&1 && command -v uuenview >/dev/null 2>&1 || missing+=(uudeview)
command -v par2 >/dev/null 2>&1 || missing+=(par2)
[ "${#missing[@]}" -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "installing the peer tools for the interoperability tests: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
else
  echo "The interoperability tests need the packages: ${missing[*]} (apt-get install ${missing[*]})." >&2
  echo "Without them those tests fail." >&2
fi
