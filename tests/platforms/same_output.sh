#!/usr/bin/env bash
# Two builds of the program give the same bytes: every run below is made by both in folders
# of their own on the same inputs, and their outputs, messages and exit statuses must match.
# Usage: same_output.sh REFERENCE OTHER (each a program, or a script that runs one under an
# emulator).
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 REFERENCE OTHER" >&2; exit 2; }
reference=$(realpath "$1")
other=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/veldor-same-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The inputs: random bytes of a length that leaves a short last line, an empty file, one
# byte, and a table file with the 64 characters in a scrambled order.
mkdir "$work/inputs"
head -c 200003 /dev/urandom >"$work/inputs/data.bin"
: >"$work/inputs/empty.bin"
printf 'x' >"$work/inputs/one.bin"
python3 -c 'print("".join(chr(33 + (p * 37) % 94) for p in range(64)))' >"$work/inputs/TABLE.VDR"

# Each run: its arguments, made in the folder of its own by both programs.
runs=(
  "-O -Edata.bin -Eempty.bin -Eone.bin"
  "-O -X -Edata.bin"
  "-O -T -C19 -Edata.bin"
  "-O -R -C7 -Edata.bin"
  "-O -M -S5000 -Edata.bin"
  "-O -M -S777 -X -C1 -Eone.bin"
)
status=0
for i in "${!runs[@]}"; do
  for side in reference other; do
    dir="$work/$side/$i"
    mkdir -p "$dir"
    cp "$work/inputs/"* "$dir/"
    program=$reference
    [ "$side" = other ] && program=$other
    # shellcheck disable=SC2086  # the arguments are split on purpose
    (cd "$dir" && "$program" ${runs[$i]} >"../$i.out" 2>&1 </dev/null; echo "exit $?" >>"../$i.out")
    # Decode what was made, in a folder of its own: the single files, then a merge.
    mkdir "$dir/back"
    find "$dir" -maxdepth 1 -type f ! -name '*.bin' ! -name TABLE.VDR -exec cp {} "$dir/back/" \;
    (cd "$dir/back" && for f in *.uue *.xxe; do
      [ -e "$f" ] && "$program" -O -D"$f" >>"../../$i.out" 2>&1 </dev/null
    done
    [ -e data.1 ] && "$program" -O -M -Ddata >>"../../$i.out" 2>&1 </dev/null
    [ -e one.1 ] && "$program" -O -M -X -Done >>"../../$i.out" 2>&1 </dev/null
    true)
  done
  if ! diff -r "$work/reference/$i" "$work/other/$i" >/dev/null ||
    ! cmp -s "$work/reference/$i.out" "$work/other/$i.out"; then
    echo "same_output: the builds differ on: veldor ${runs[$i]}" >&2
    diff -r "$work/reference" "$work/other" | head -20 >&2 || true
    status=1
  else
    echo "same_output: same bytes for: veldor ${runs[$i]}"
  fi
done
exit "$status"
