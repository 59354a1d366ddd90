#!/usr/bin/env bash
# Names from begin lines that would lead out of the current directory on Windows only: a
# drive's or a stream's ':' and a device's name. The Windows program refuses each as an
# invalid name, exit status 1, and creates nothing.
#
#   windows_names.sh COMMAND   (the Windows program with Wine in front)
set -uo pipefail
[ "$#" -eq 1 ] || { echo "usage: $0 COMMAND" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
for name in 'C:x' 'data.bin:hidden' 'CON' 'nul.txt' 'Com1' 'LPT9.uue' 'CONOUT$'; do
  rm -rf "${work:?}"/*
  # The section file's own name is plain: a device's name there would be the device.
  printf 'begin 644 %s\r\n#86)C\r\n`\r\nend\r\n' "$name" >"$work/in.uue"
  status=0
  (cd "$work" && $1 -Din.uue >out.txt 2>/dev/null </dev/null) || status=$?
  if [ "$status" -ne 1 ] || ! grep -q 'Invalid file name in begin line!' "$work/out.txt" ||
    [ "$(ls "$work")" != "$(printf 'in.uue\nout.txt')" ]; then
    echo "FAIL: begin 644 $name: exit status $status, left $(ls "$work" | tr '\n' ' ')" >&2
    sed 's/^/    printed: /' "$work/out.txt" >&2
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "windows_names: drives, streams and devices in begin lines refused"
