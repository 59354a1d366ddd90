#!/bin/bash
# The bash completion of docs/veldor.bash-completion, loaded into bash: what it offers for
# each command line, in a directory of known files. Words are split as readline splits
# them, "=" a word of its own.
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" && touch photo.jpg photo.uue notes.txt
source "$here/docs/veldor.bash-completion"
[[ $(complete -p veldor) == "complete -F _veldor veldor" ]] || { echo "not registered"; exit 1; }

failures=0
# expect "WORD WORD ... WORD" "what is offered, sorted"
expect() {
  read -r -a COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _veldor
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')
  if [[ $got != "$2" ]]; then
    echo "FAIL: '$1' offers '$got', expected '$2'"
    failures=$((failures + 1))
  fi
}

expect "veldor --en" "--encode"
expect "veldor --encode --s" "--size= --split"
expect "veldor --encode --ta" "--table --table="
expect "veldor --encode --w" "--write-table"
expect "veldor --decode --o" "--output= --overwrite"
expect "veldor --q" "--quiet"
expect "veldor --decode --l" "--list"
expect "veldor --decode --quiet --ou" "--output="
expect "veldor --h" "--help"
expect "veldor --encode photo" "photo.jpg photo.uue"
expect "veldor --decode --output = no" "notes.txt"
expect "veldor --decode --output no" "notes.txt"
expect "veldor --encode --table = n" "notes.txt"
expect "veldor --encode --size = " ""
expect "veldor --encode --cells " ""
expect "veldor --encode --re" "--recovery="
expect "veldor --encode --recovery " ""
expect "veldor --encode -- --" ""
expect "veldor --encode -- ph" "photo.jpg photo.uue"
# With "=" left out of COMP_WORDBREAKS the value comes in the option's word.
expect "veldor --decode --output=no" "--output=notes.txt"
exit $((failures > 0))
