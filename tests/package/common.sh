# Shared by the package tests: the version of CMakeLists.txt, failure counting, and the
# check of an installed program's --version.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
version=$(sed -nE 's/^project\(veldor VERSION ([0-9]+\.[0-9]+\.[0-9]+) .*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "FAIL: no version in project() of CMakeLists.txt" >&2; exit 1; }
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The regular files and links below directory $1, one a line, sorted, as ./path.
files_below() { (cd "$1" && find . ! -type d | LC_ALL=C sort); }

# The program $1 prints exactly "veldor VERSION" and a line end, nothing else, status 0.
check_version() {
  local status=0
  "$1" --version >"$work/out" 2>"$work/err" </dev/null || status=$?
  [ "$status" -eq 0 ] || fail "$1 --version: exit status $status"
  printf 'veldor %s\n' "$version" | cmp -s - "$work/out" ||
    fail "$1 --version printed: $(cat -A "$work/out")"
  [ -s "$work/err" ] && fail "$1 --version wrote to standard error: $(cat "$work/err")"
  return 0
}

# A directory $1 of links to every command on the PATH (the first of each name), without
# those named in the further arguments: a PATH that lacks them.
path_without() {
  local bin="$1" dir name
  shift
  mkdir -p "$bin"
  IFS=: read -ra dirs <<<"$PATH"
  for dir in "${dirs[@]}"; do
    [ -d "$dir" ] && [ "$(cd "$dir" && pwd)" != "$bin" ] || continue
    find "$dir" -maxdepth 1 \( -type f -o -type l \) -perm -u+x -print0 |
      xargs -0 -r cp -s -n -t "$bin" 2>/dev/null || true
  done
  for name in "$@"; do rm -f "$bin/$name"; done
}

finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$1: $failures check(s) failed" >&2
    exit 1
  fi
  echo "$1: passed"
}
