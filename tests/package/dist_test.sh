#!/usr/bin/env bash
# The release archives of make dist and make dist-windows: their SHA-256 sums, the same
# bytes when built again, their entries (names, times, owners, modes, text as CR LF), and
# what they hold at work: make demo and make test in the unpacked source tree, the zip's
# program under Wine.
# Usage: tests/package/dist_test.sh DIR WINE    (DIR: where make dist wrote, build/dist)
set -euo pipefail
source "$(dirname "$0")/common.sh"

dir="${1:?usage: dist_test.sh DIR WINE}"
wine="${2:?usage: dist_test.sh DIR WINE}"
source_name="veldor-$version"
windows_name="veldor-$version-windows-x86_64"
tarball="$dir/$source_name.tar.xz"
zip="$dir/$windows_name.zip"
for archive in "$tarball" "$zip"; do
  [ -f "$archive" ] || { fail "no $archive (make dist and make dist-windows build them)"; finish dist_test; }
  (cd "$dir" && sha256sum --quiet -c "$(basename "$archive").sha256") >"$work/sum" 2>&1 ||
    fail "the sum of $(basename "$archive"): $(cat "$work/sum")"
done

# Built again from the same tree: the same bytes.
mkdir "$work/again"
"$root/tools/dist.sh" source "$work/again" >/dev/null
cmp -s "$tarball" "$work/again/$source_name.tar.xz" || fail "a second make dist gave other bytes"
unzip -q -d "$work/exe" "$zip" "$windows_name/veldor.exe"
"$root/tools/dist.sh" windows "$work/exe/$windows_name/veldor.exe" "$work/again" >/dev/null
cmp -s "$zip" "$work/again/$windows_name.zip" || fail "a second make dist-windows gave other bytes"
# The program's own header carries no link time either.
stamp=$(x86_64-w64-mingw32-objdump -p "$work/exe/$windows_name/veldor.exe" | grep '^Time/Date')
grep -q '1970$' <<<"$stamp" || fail "veldor.exe carries its link time: $stamp"

# The entries: the files git tracks, below one folder, sorted, all at the last commit's
# time, owned by 0/0 with no owner names, modes 644 and 755 (as git has them).
python3 - "$tarball" "$source_name" "$root" >"$work/entries" 2>&1 <<'PY' || fail "the source archive: $(cat "$work/entries")"
import os, subprocess, sys, tarfile
path, top, root = sys.argv[1:]
tracked = subprocess.run(["git", "-C", root, "ls-files", "-s"], capture_output=True, text=True, check=True).stdout
modes = {line.split("\t", 1)[1]: 0o755 if line.startswith("100755") else 0o644
         for line in tracked.splitlines() if os.path.isfile(os.path.join(root, line.split("\t", 1)[1]))}
when = int(subprocess.run(["git", "-C", root, "log", "-1", "--format=%ct"], capture_output=True, text=True, check=True).stdout)
problems = []
with tarfile.open(path) as tar:
    members = tar.getmembers()
names = [m.name for m in members]
if names != sorted(names):
    problems.append("entries not sorted")
files = {m.name[len(top) + 1:]: m for m in members if m.isfile()}
if set(files) != set(modes):
    problems.append("files not those git tracks: extra %s, missing %s" % (sorted(set(files) - set(modes))[:5], sorted(set(modes) - set(files))[:5]))
for m in members:
    if not (m.name == top or m.name.startswith(top + "/")):
        problems.append("outside %s/: %s" % (top, m.name))
    if (m.uid, m.gid, m.uname, m.gname) != (0, 0, "", ""):
        problems.append("%s owned by %s/%s (%s/%s)" % (m.name, m.uid, m.gid, m.uname, m.gname))
    if m.mtime != when:
        problems.append("%s has time %d, not %d" % (m.name, m.mtime, when))
    want = 0o755 if m.isdir() else modes.get(m.name[len(top) + 1:], 0o644)
    if m.mode != want:
        problems.append("%s has mode %o" % (m.name, m.mode))
print("\n".join(problems[:10]))
sys.exit(1 if problems else 0)
PY

# The zip: the program, README and LICENSE as CR LF text, the manual page as HTML.
expected=$(printf "$windows_name/%s\n" LICENSE.txt README.txt veldor.exe veldor.html)
[ "$(zipinfo -1 "$zip")" = "$expected" ] || fail "the zip holds: $(zipinfo -1 "$zip" | tr '\n' ' ')"
unzip -q -d "$work/zip" "$zip"
unpacked="$work/zip/$windows_name"
for pair in README.txt=README.md LICENSE.txt=LICENSE; do
  text="$unpacked/${pair%%=*}" original="$root/${pair#*=}"
  [ "$(grep -c $'\r$' "$text")" = "$(wc -l <"$original")" ] ||
    fail "${pair%%=*}: not every line ends in CR LF"
  tr -d '\r' <"$text" | cmp -s - "$original" || fail "${pair%%=*} is not ${pair#*=}"
done
mandoc -T html "$root/docs/veldor.1" | cmp -s - "$unpacked/veldor.html" ||
  fail "veldor.html is not the manual page as mandoc renders it"
grep -q '<title>VELDOR(1)</title>' "$unpacked/veldor.html" || fail "veldor.html has no title"

# The zip's program under Wine: its version, and a file encoded and decoded again.
check_version_under_wine() {
  local status=0
  (cd "$work/zip" && "$wine" "$unpacked/veldor.exe" --version) >"$work/out" 2>"$work/err" </dev/null || status=$?
  [ "$status" -eq 0 ] || fail "veldor.exe --version under Wine: exit status $status, $(cat "$work/err")"
  printf 'veldor %s\n' "$version" | cmp -s - "$work/out" ||
    fail "veldor.exe --version printed: $(cat -A "$work/out")"
}
check_version_under_wine
head -c 3000 "$root/samples/sample.bin" >"$work/zip/data.bin"
cp "$work/zip/data.bin" "$work/original.bin"
(cd "$work/zip" && "$wine" "$unpacked/veldor.exe" -Edata.bin && rm data.bin &&
  "$wine" "$unpacked/veldor.exe" -Ddata) >"$work/log" 2>&1 </dev/null ||
  fail "veldor.exe under Wine: encode and decode failed: $(tail -n 5 "$work/log")"
cmp -s "$work/original.bin" "$work/zip/data.bin" || fail "veldor.exe under Wine: the round trip changed the file"

# The source archive unpacked: make demo, then make test.
tar -xJf "$tarball" -C "$work"
make -C "$work/$source_name" --no-print-directory demo >"$work/demo" 2>&1 ||
  fail "make demo in the unpacked tree: $(tail -n 20 "$work/demo")"
make -C "$work/$source_name" --no-print-directory test >"$work/test" 2>&1 ||
  fail "make test in the unpacked tree: $(tail -n 40 "$work/test")"
finish dist_test
