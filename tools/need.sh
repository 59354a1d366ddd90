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

list=$(printf '%s, ' "${missing[@]}")
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "$target: installing ${packages[*]} for ${list%, }"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${packages[@]}"
else
  echo "$target needs ${list%, }: apt-get install ${packages[*]}" >&2
  exit 1
fi
