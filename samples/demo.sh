#!/usr/bin/env bash
# The main job on the sample file: split it into encoded sections, list them, merge them
# back and compare the result with the original. Usage: demo.sh [PATH-TO-VELDOR]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
veldor=$(realpath -m "${1:-$here/../build/veldor}")
[ -x "$veldor" ] || { echo "demo: no program at $veldor (run make first)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/veldor-demo-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$here/sample.bin" "$work/sample.bin"
cd "$work"

# Runs the program and shows what it prints, without the blank lines that clear the screen.
show() {
  echo "\$ veldor $*"
  "$veldor" "$@" | sed '/./,$!d'
  echo
}

echo "Working in $work on sample.bin ($(wc -c <sample.bin) bytes)."
echo
echo "1. Encode into sections of at most 1000 characters of data (-M splits, -S sets the size):"
show -M -S1000 -Esample.bin

echo "2. The section files:"
ls -l sample.[0-9]*
echo
echo "   The head of the first one:"
head -n 9 sample.1 | tr -d '\r' | sed 's/^/   | /'
echo

echo "3. Move the original aside and merge the sections back (-M merges, -D decodes):"
mv sample.bin original.bin
show -M -Dsample

echo "4. Compare with the original:"
if cmp original.bin sample.bin; then
  echo "   sample.bin is byte for byte the same as the original ($(wc -c <sample.bin) bytes)."
else
  echo "   sample.bin differs from the original!"
  exit 1
fi
echo

echo "5. The same sections by mail: one message each, arrived in any order, saved in one mailbox:"
rm sample.bin
for f in $(ls sample.[0-9]* | awk 'BEGIN { srand(23) } { print rand() "\t" $0 }' | sort | cut -f2); do
  printf 'From a@example.org Sat Jan  2 10:00:00 2027\nSubject: %s\n\n' "$f"
  tr -d '\r' <"$f"
  echo
done >inbox.mbox
rm sample.[0-9]*
grep '^Subject: ' inbox.mbox | paste -sd ' ' | sed 's/^/   /'
echo

echo "6. What the mailbox holds (--list writes nothing), then the long form's decode assembles it:"
echo "\$ veldor --decode --list inbox.mbox"
"$veldor" --decode --list inbox.mbox | sed 's/^/   /'
echo "\$ veldor --decode inbox.mbox"
"$veldor" --decode --quiet inbox.mbox
if cmp original.bin sample.bin; then
  echo "   sample.bin is byte for byte the same as the original ($(wc -c <sample.bin) bytes)."
else
  echo "   sample.bin differs from the original!"
  exit 1
fi
