#!/usr/bin/env bash
# The build's explicit source lists are whole: every .cpp and .c file below src/ and
# tests/ is named in the CMakeLists.txt nearest above it (src/ in the top one, tests/cli/
# in tests/CMakeLists.txt as cli/NAME), outside a comment. A file left out of a list
# builds nowhere and fails nothing: a test suite left out would silently never run.
set -u
cd "$(dirname "$0")/.."
status=0
checked=0
while IFS= read -r file; do
  dir=$(dirname "$file")
  while [ ! -f "$dir/CMakeLists.txt" ]; do dir=$(dirname "$dir"); done
  if [ "$dir" = . ]; then name=$file; else name=${file#"$dir"/}; fi
  list=$dir/CMakeLists.txt
  list=${list#./}
  # The name as a whole word of the list's text, comments left out.
  if ! sed 's/#.*//' "$list" | grep -qE "(^|[[:space:]\"(])${name//./\\.}([[:space:]\")]|$)"; then
    echo "$file: not in $list (as $name); it is never built"
    status=1
  fi
  checked=$((checked + 1))
done < <(find src tests -type f \( -name '*.cpp' -o -name '*.c' \) | sort)
[ "$status" -eq 0 ] && echo "lint-lists: $checked source files, each in its CMakeLists.txt"
exit "$status"
