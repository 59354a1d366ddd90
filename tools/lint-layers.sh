#!/usr/bin/env bash
# The layer rule: a folder of src/ includes only itself and the folders below it.
# Top first; a folder may include any folder that stands later in this list.
set -u
cd "$(dirname "$0")/.."
layers=(driver menu encoder decoder recovery format base platform)
# encoder and decoder are one level: neither may include the other.
rank() {
  case "$1" in
    driver) echo 0 ;; menu) echo 1 ;; encoder | decoder) echo 2 ;;
    recovery) echo 3 ;; format) echo 4 ;; base) echo 5 ;; platform) echo 6 ;; *) echo -1 ;;
  esac
}
status=0
checked=0
while IFS= read -r file; do
  from=${file#src/}
  from=${from%%/*}
  from_rank=$(rank "$from")
  if [ "$from_rank" -lt 0 ]; then
    echo "$file: folder $from is not a layer (${layers[*]})"
    status=1
    continue
  fi
  while IFS= read -r line; do
    target=$(sed -E 's/^#include "([^"/]+)\/.*/\1/' <<<"$line")
    [ "$target" = "$from" ] && continue
    to_rank=$(rank "$target")
    if [ "$to_rank" -lt 0 ] || [ "$to_rank" -le "$from_rank" ]; then
      echo "$file: $line reaches up or sideways ($from may include only layers below it)"
      status=1
    fi
    checked=$((checked + 1))
  done < <(grep -E '^#include "[^"]+/' "$file")
done < <(find src -name '*.cpp' -o -name '*.h' | sort)
[ "$status" -eq 0 ] && echo "lint-layers: $checked includes across folders, none upward"
exit "$status"
