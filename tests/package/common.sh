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

finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$1: $failures check(s) failed" >&2
    exit 1
  fi
  echo "$1: passed"
}
