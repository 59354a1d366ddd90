#!/usr/bin/env bash
# Checks that what a make target needs is installed, before the target starts.
# Usage: tools/need.sh TARGET PACKAGE=THING...
# THING is a command (found on PATH) or an absolute path (a file or directory) that Debian's
# package PACKAGE brings. Run as root with apt-get at hand, it installs the missing packages,
# as make test does for the peer tools; otherwise it says in one line what is missing and
# which packages bring it, and fails.
set -euo pipefail
target="${1:?usage: need.sh TARGET PACKAGE=THING...}"
shift

missing=() packages=()
for need in "$@"; do
  package="${need%%=*}" thing="${need#*=}"
  case "$thing" in
    /*) [ -e "$thing" ] && continue ;;
    *) command -v "$thing" >/dev/null 2>&1 && continue ;;
  esac
  missing+=("$thing (package $package)")
  case " ${packages[*]} " in *" $package "*) ;; *) packages+=("$package") ;; esac
done
[ "${#missing[@]}" -eq 0 ] && exit 0

# A package of another architecture (zlib1g-dev:arm64) needs that architecture added first.
foreign=()
for package in "${packages[@]}"; do
  case "$package" in
    *:*) arch="${package#*:}"
      dpkg --print-foreign-architectures 2>/dev/null | grep -qx "$arch" || foreign+=("$arch") ;;
  esac
done
list=$(printf '%s, ' "${missing[@]}")
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "$target: installing ${packages[*]} for ${list%, }"
  for arch in "${foreign[@]}"; do dpkg --add-architecture "$arch"; done
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${packages[@]}"
else
  how="apt-get install ${packages[*]}"
  [ "${#foreign[@]}" -eq 0 ] ||
    how="dpkg --add-architecture ${foreign[*]} && apt-get update && $how"
  echo "$target needs ${list%, }: $how" >&2
  exit 1
fi
