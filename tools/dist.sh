#!/usr/bin/env bash
# The release archives, the same bytes from the same tree: every entry's time is that of
# the last commit, entries sorted by name, no owner names, modes 644 and 755.
# Usage: tools/dist.sh source OUTDIR         OUTDIR/veldor-VERSION.tar.xz (the source tree)
#        tools/dist.sh windows EXE OUTDIR    OUTDIR/veldor-VERSION-windows-x86_64.zip
#        tools/dist.sh tree DIR              a copy of the source tree's files in DIR
#        tools/dist.sh version               the version of project() in CMakeLists.txt
# Each archive gets its SHA-256 sum beside it, in NAME.sha256 (sha256sum -c reads it).
# The tree is the files git tracks, or, in an unpacked source archive, every file but the
# build directories.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd -P)"
# Paths given relative to where this was started.
absolute() { case "$1" in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
args=()
for arg in "$@"; do args+=("$(absolute "$arg")"); done
set -- "$1" "${args[@]:1}"
cd "$root"
version=$(sed -nE 's/^project\(veldor VERSION ([0-9]+\.[0-9]+\.[0-9]+) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "dist: no version in project() of CMakeLists.txt" >&2; exit 1; }
export LC_ALL=C TZ=UTC

# A clone or worktree of its own (not a tree unpacked inside some other repository).
in_git() { [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; }

# The tree's files, one a line, sorted.
files() {
  if in_git; then
    git ls-files | while IFS= read -r f; do [ -f "$f" ] && printf '%s\n' "$f"; done
  else
    find . \( -path './build' -o -path './build-*' -o -name .git \) -prune -o -type f -printf '%P\n'
  fi | sort
}

# The time of every entry: the last commit's, or in an unpacked archive that of its files.
epoch() {
  if in_git; then
    git log -1 --format=%ct
  else
    files | tr '\n' '\0' | xargs -0 stat -c %Y | sort -n | tail -n 1
  fi
}

checksum() { (cd "$(dirname "$1")" && sha256sum "$(basename "$1")" >"$(basename "$1").sha256"); }

# Copies the tree's files into $1 with modes 644 and 755 and the one time.
copy_tree() {
  local dir="$1" when
  when=$(epoch)
  mkdir -p "$dir"
  files | while IFS= read -r f; do
    mkdir -p "$dir/$(dirname "$f")"
    if [ -x "$f" ]; then install -m 755 "$f" "$dir/$f"; else install -m 644 "$f" "$dir/$f"; fi
  done
  find "$dir" -type d -exec chmod 755 {} +
  find "$dir" -exec touch -h -d "@$when" {} +
}

case "${1:-}" in
  source)
    out="${2:?usage: dist.sh source OUTDIR}"
    mkdir -p "$out"
    name="veldor-$version"
    archive="$out/$name.tar.xz"
    stage=$(mktemp -d) && trap 'rm -rf "$stage"' EXIT
    copy_tree "$stage/$name"
    (cd "$stage" && find "$name" -print0 | sort -z |
      tar --create --format=gnu --no-recursion --null --files-from=- --numeric-owner \
        --owner=0 --group=0 | xz -6 -T1 -c) >"$archive.tmp"
    mv "$archive.tmp" "$archive"
    checksum "$archive"
    echo "dist: $archive"
    ;;
  windows)
    exe="${2:?usage: dist.sh windows EXE OUTDIR}" out="${3:?usage: dist.sh windows EXE OUTDIR}"
    mkdir -p "$out"
    name="veldor-$version-windows-x86_64"
    archive="$out/$name.zip"
    stage=$(mktemp -d) && trap 'rm -rf "$stage"' EXIT
    install -d -m 755 "$stage/$name"
    install -m 755 "$exe" "$stage/$name/veldor.exe"
    # Text for Notepad: CR LF line ends.
    sed 's/\r$//; s/$/\r/' README.md >"$stage/$name/README.txt"
    sed 's/\r$//; s/$/\r/' LICENSE >"$stage/$name/LICENSE.txt"
    mandoc -T html docs/veldor.1 >"$stage/$name/veldor.html"
    chmod 644 "$stage/$name"/*.txt "$stage/$name/veldor.html"
    find "$stage" -exec touch -h -d "@$(epoch)" {} +
    rm -f "$archive"
    # -X: no owner or extra time fields; -D: no directory entries.
    (cd "$stage" && find "$name" -type f | sort | zip -q -X -D -9 "$archive" -@)
    checksum "$archive"
    echo "dist: $archive"
    ;;
  version)
    echo "$version"
    ;;
  tree)
    copy_tree "${2:?usage: dist.sh tree DIR}"
    ;;
  *)
    echo "usage: dist.sh source OUTDIR | windows EXE OUTDIR | tree DIR" >&2
    exit 2
    ;;
esac
