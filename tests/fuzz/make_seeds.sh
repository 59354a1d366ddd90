#!/usr/bin/env bash
# Rebuilds the seed corpora in tests/fuzz/corpus/ from real section files: made by the
# program (build/veldor: plain, -X, -T, -R with two custom tables, -C, -M split) and by the
# peer tools (GNU uuencode from sharutils, uuenview from uudeview), and recovery sets made by
# par2.
# Usage: tests/fuzz/make_seeds.sh [path/to/veldor]      (needs uuencode and uuenview)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
veldor="$(realpath "${1:-$root/build/veldor}")"
corpus="$root/tests/fuzz/corpus"
for tool in uuencode uuenview par2; do
  command -v "$tool" >/dev/null || { echo "make_seeds: $tool is missing (apt-get install sharutils uudeview par2)" >&2; exit 1; }
done
[ -x "$veldor" ] || { echo "make_seeds: $veldor is not built (make)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# n deterministic bytes of every value (a multiplicative walk over 0..255).
bytes() {
  local n=$1 mul=$2 i
  for ((i = 0; i < n; i++)); do printf "\\$(printf %03o $(((i * mul + 7) % 256)))"; done
}
# Runs the program in a fresh directory $1 with the remaining arguments.
run() {
  local dir=$1
  shift
  mkdir -p "$dir"
  (cd "$dir" && "$veldor" "$@" >/dev/null) || true
}
# seed TARGET NAME SETUP FILE...: the setup byte (octal escape), then the files joined
# by the decode_file harness's section separator.
seed() {
  local target=$1 name=$2 setup=$3 first=1 f
  shift 3
  mkdir -p "$corpus/$target"
  {
    printf "\\$setup"
    for f in "$@"; do
      [ $first -eq 1 ] || printf '@@@@'
      first=0
      cat "$f"
    done
  } >"$corpus/$target/$name"
}
# line TARGET NAME SETUP FILE N: the setup byte and line N of FILE, as a text read gives it.
line() {
  mkdir -p "$corpus/$1"
  { printf "\\$3"; sed -n "${5}p" "$4" | tr -d "\\r"; } >"$corpus/$1/$2"
}

mapfile -t targets < <(grep -E '^[a-z_]+$' "$root/tests/fuzz/targets.txt")
for t in "${targets[@]}"; do rm -rf "${corpus:?}/$t"; done

# Inputs: 3 letters, nothing, 1 byte, 50 bytes (a short last line with pad bytes), 45 bytes
# (one full line), 200 and 700 bytes of every value.
printf abc >ABC.TXT
: >EMPTY.BIN
printf 'Z' >ONE.BIN
bytes 50 37 >B50.BIN
bytes 45 11 >B45.BIN
bytes 200 73 >B200.BIN
bytes 700 151 >B700.BIN
# Custom tables for -R, the two of the decode_line harness: codes 64 to 127 (DEL among
# them); tab and codes 32 to 94.
printf '@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\177\n' >TABLE.A
printf '\t !"#$%%&'"'"'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^\n' >TABLE.B

for f in ABC.TXT EMPTY.BIN ONE.BIN B50.BIN B45.BIN B200.BIN B700.BIN TABLE.A TABLE.B; do
  for d in uu xx tab xtab c5 c19 ra rb split xsplit peer; do mkdir -p "$d"; cp "$f" "$d/"; done
done
run uu -EABC.TXT -EEMPTY.BIN -EONE.BIN -EB50.BIN -EB200.BIN
run xx -X -EABC.TXT -EB50.BIN -EB200.BIN
run tab -T -EB50.BIN
run xtab -X -T -EB45.BIN
run c5 -C5 -EB200.BIN
run c19 -C19 -EB200.BIN
cp TABLE.A ra/TABLE.VDR
run ra -R -EB200.BIN
cp TABLE.B rb/TABLE.VDR
run rb -R -EB50.BIN
run split -M -S400 -EB700.BIN
run xsplit -X -M -S600 -EB700.BIN
(cd peer && uuencode B200.BIN b200.bin >gnu.uue && uuencode -m B50.BIN b50.bin >gnu64.uue &&
  uuenview -u B200.BIN >uuenview.uue 2>/dev/null && uuenview -x B50.BIN >uuenview.xxe 2>/dev/null)

# Begin lines edited into a real section: names of 300 and 4100 characters, a name with
# directories, a name that leaves nothing, a mode that is not octal.
rename() { sed "s|^begin 644 ABC.TXT|begin $2|" uu/ABC.uue >"$1"; }
rename long300.uue "644 $(printf 'n%.0s' {1..300})"
rename long4100.uue "644 $(printf 'n%.0s' {1..4100})"
rename dirs.uue "644 ../../etc/x"
rename nothing.uue "644 /tmp/.."
rename badmode.uue "9x4 ABC.TXT"

# The reader: whole section files, merging off (000) and on (001), xxencode table at the
# start (002), filler lines in front placed by the next byte (004).
seed reader abc 000 uu/ABC.uue
seed reader empty 000 uu/EMPTY.uue
seed reader b200_merge 001 uu/B200.uue
seed reader xx_auto 000 xx/B200.xxe
seed reader xx_start 002 xx/B50.xxe
seed reader table 000 tab/B50.uue
seed reader xx_table 003 xtab/B45.xxe
seed reader cells5 001 c5/B200.uue
seed reader custom_a 000 ra/B200.uue
seed reader split_2 001 split/B700.2
seed reader gnu 001 peer/gnu.uue
seed reader gnu_base64 000 peer/gnu64.uue
seed reader uuenview 000 peer/uuenview.uue
seed reader uuenview_xx 002 peer/uuenview.xxe
seed reader long_name 000 long4100.uue
{ printf '\005\300'; cat c19/B200.uue; } >"$corpus/reader/across_buffer"
seed reader bad_mode 000 badmode.uue

# The whole decode: one file (000; 004 with overwrite, 010 with a given output name) or a
# run of sections (001); 020 puts filler lines placed by the next byte in front, 040 takes
# the portable code.
seed decode_file abc 000 uu/ABC.uue
seed decode_file one 004 uu/ONE.uue
seed decode_file b50_named 010 uu/B50.uue
seed decode_file xx 000 xx/B200.xxe
seed decode_file xx_start 002 xx/ABC.xxe
seed decode_file table 000 tab/B50.uue
seed decode_file custom_b 000 rb/B50.uue
seed decode_file cells19 000 c19/B200.uue
seed decode_file split 001 split/B700.[1-9]
seed decode_file split_portable 041 split/B700.[1-9]
seed decode_file xx_split 003 xsplit/B700.[1-9]
seed decode_file split_missing_2 001 split/B700.1 split/B700.3
seed decode_file gnu 000 peer/gnu.uue
seed decode_file uuenview 000 peer/uuenview.uue
seed decode_file uuenview_xx 002 peer/uuenview.xxe
seed decode_file long_name 000 long300.uue
seed decode_file longer_name 000 long4100.uue
seed decode_file dirs 000 dirs.uue
seed decode_file nothing_left 000 nothing.uue
{ printf '\020\200'; cat uu/B200.uue; } >"$corpus/decode_file/across_buffer"

# The index: piles of section files in mail messages, in the order given; the setup byte
# (000; 001 the xxencode table at the start; 002 filler lines in front placed by the next
# byte; 004 to 034 the pile read again in 2 to 8 parts).
pile() {
  local name=$1 setup=$2 f
  shift 2
  mkdir -p "$corpus/index"
  {
    printf "\\$setup\\200"
    for f in "$@"; do
      printf 'From a@example.org Sat Jan  2 10:00:00 2027\nSubject: %s\n\n' "$f"
      cat "$f"
      echo
    done
  } >"$corpus/index/$name"
}
mapfile -t split_files < <(ls split/B700.[0-9]* | sort -t. -k2 -rn)
pile split_reversed 000 "${split_files[@]}"
pile split_across_buffer 002 "${split_files[@]}"
mapfile -t xsplit_files < <(ls xsplit/B700.[0-9]* | sort -t. -k2 -n)
pile xx_split_doubled 001 "${xsplit_files[@]}" "${xsplit_files[0]}"
pile peers_and_own 000 peer/gnu.uue split/B700.2 peer/uuenview.uue tab/B50.uue uu/ABC.uue
pile split_missing 000 split/B700.1 split/B700.3
# Read again in 8 parts (034) and in 4 (014).
pile split_in_parts 034 "${split_files[@]}"
pile peers_in_parts 014 peer/gnu.uue split/B700.2 peer/uuenview.uue tab/B50.uue uu/ABC.uue

# assemble: a run of the program's own made by the harness (setup 001, 003 -X, 005 -T, 011
# with recovery sections;
# the cells, the section size, a shuffle seed, then the bytes), and piles as they stand
# (000; 004 --list) that hold split runs, peers' files and mail around them.
assemble_run() {
  local name=$1 setup=$2 cells=$3 size=$4 shuffle=$5 data=$6
  mkdir -p "$corpus/assemble"
  {
    printf "\\$setup\\$(printf %03o $((cells - 1)))"
    printf "\\$(printf %03o $(((size - 1) / 256)))\\$(printf %03o $(((size - 1) % 256)))"
    printf "\\$(printf %03o "$shuffle")"
    cat "$data"
  } >"$corpus/assemble/$name"
}
assemble_run run 001 15 300 23 B700.BIN
assemble_run xx_block_run 007 7 120 5 B700.BIN
assemble_run one_line_sections 001 1 4 9 B50.BIN
# 011: the run sent with recovery sections, some of its sections lost (the seed's share).
assemble_run recovery_run 011 15 600 40 B700.BIN
assemble_run recovery_xx_block 017 8 400 77 B700.BIN
{ printf '\000'; tail -c +3 "$corpus/index/split_reversed"; } >"$corpus/assemble/pile_reversed"
{ printf '\004'; tail -c +3 "$corpus/index/peers_and_own"; } >"$corpus/assemble/peers_listed"
{ printf '\000'; tail -c +3 "$corpus/index/split_missing"; } >"$corpus/assemble/pile_missing"

# decode_line: data lines with each table (000 uuencode, 001 xxencode, 002 custom A, 003
# custom B; 004 adds ext_set).
line decode_line abc 000 uu/ABC.uue 9
line decode_line zero 000 uu/ABC.uue 10
line decode_line one 000 uu/ONE.uue 9
line decode_line short_pad 000 uu/B50.uue 10
line decode_line full 000 uu/B200.uue 9
line decode_line full_ext 004 uu/B200.uue 9
line decode_line cells19 000 c19/B200.uue 9
line decode_line xx_abc 001 xx/ABC.xxe 9
line decode_line xx_zero 001 xx/ABC.xxe 10
line decode_line xx_full 001 xx/B200.xxe 9
line decode_line custom_a 002 ra/B200.uue 12
line decode_line custom_b 003 rb/B50.uue 12
line decode_line gnu 000 peer/gnu.uue 2

# read_charset: the two lines of a table block, TABLE.VDR files, a block cut short by a
# begin line, a repeated character.
mkdir -p "$corpus/read_charset"
sed -n '9,10p' tab/B50.uue >uu.block
sed -n '9,10p' xtab/B45.xxe >xx.block
seed read_charset uu_block 000 uu.block
seed read_charset uu_block_ext 002 uu.block
seed read_charset xx_block 001 xx.block
seed read_charset table_a 000 TABLE.A
seed read_charset table_b 003 TABLE.B
{ head -c 32 TABLE.A; printf '\r\nbegin 644 x\r\n'; } >short.block
seed read_charset short 000 short.block
{ printf 'AB'; tail -c +3 TABLE.A | head -c 61; printf 'A\n'; } >twice.block
seed read_charset twice 000 twice.block
fold -w1 TABLE.A >lines.block
seed read_charset one_per_line 000 lines.block

# split_merge: the setup byte (1 -X, 2 -T), the cells, the section size, the name, then
# the bytes: names whose later section lines have the length of a data line, with one
# or two data lines a section; a 130-character name; xxencode lines that begin with "end".
merge_seed() {
  local seed=$1 setup=$2 cells=$3 size=$4 fname=$5 data=$6
  mkdir -p "$corpus/split_merge"
  {
    printf "\\$(printf %03o "$setup")\\$(printf %03o $((cells - 1)))"
    printf "\\$(printf %03o $(((size - 1) / 256)))\\$(printf %03o $(((size - 1) % 256)))"
    printf "\\$(printf %03o $((${#fname} - 1)))%s" "$fname"
    cat "$data"
  } >"$corpus/split_merge/$seed"
}
bytes 6000 151 >B6000.BIN
bytes 1935 151 >B1935.BIN
{ bytes 42 73; printf '\316\220'; bytes 300 11; } >END.BIN
merge_seed image 0 15 1 IMAGE.JPG B6000.BIN
merge_seed holiday 0 15 100 Holiday-01.JPG B1935.BIN
merge_seed report 0 15 100 KingstonReport.pdf B1935.BIN
merge_seed photo_xx 1 15 100 holidayphoto01.jpg B1935.BIN
merge_seed long_name 0 15 200 "$(printf 'Name%.0s' {1..32})x.b" B700.BIN
merge_seed end_xx 1 14 1 lines.bin END.BIN
merge_seed table_block 2 5 300 t.bin B700.BIN
merge_seed xx_table_block 3 19 1 Data.Set.1.bak B200.BIN
merge_seed empty 0 15 1 e.bin EMPTY.BIN
# Tables of its own (4): the space at position 1, and one picked by a walk.
{ printf '\001'; head -c 63 /dev/zero; cat B700.BIN; } >SPACE.BIN
{ bytes 64 37; cat B1935.BIN; } >CUSTOM.BIN
merge_seed space_table 4 15 300 s.bin SPACE.BIN
merge_seed custom_table 4 15 100 Custom.Data CUSTOM.BIN

# The options pass: arguments cut at NUL bytes.
opts() {
  mkdir -p "$corpus/get_parameters"
  printf -- "$2" >"$corpus/get_parameters/$1"
}
opts encode '-Edata.bin'
opts menu_options '-X\0-C10'
opts split '-M\0-S300\0-Eabc\0-Dabc'
opts cells '-c5\0-C0\0-C20\0-C-3\0-Cx\0-C\0-C 12\0-C19'
opts sizes '-S1\0-S32767\0-S32768\0-S-1\0-S99999999999999999999999'
opts unknown '-Q\0-\0-?\0data.bin\0-a'
opts flags '-R\0-T\0-O\0-Xyz\0-mo\0-Dfoo'

# recovery_packets: par2's sets of a short file and of one of several slices (index and
# recovery files), a recovery file cut short, and two sets in one input.
mkdir -p "$corpus/recovery_packets" par2
cp B50.BIN B700.BIN par2/
(cd par2 && par2 create -q -q -s52 -c1 -n1 a.par2 B50.BIN >/dev/null &&
  par2 create -q -q -s128 -c3 -n1 b.par2 B700.BIN >/dev/null)
cat par2/a.par2 par2/a.vol0+1.par2 >"$corpus/recovery_packets/short"
cat par2/b.par2 par2/b.vol0+3.par2 >"$corpus/recovery_packets/slices"
head -c 700 par2/b.vol0+3.par2 >"$corpus/recovery_packets/cut"
cat par2/a.par2 par2/b.par2 >"$corpus/recovery_packets/two_sets"

echo "seeds written to $corpus"
