#!/usr/bin/env bash
# The same runs on several builds of the program, each in a fresh directory of its own with
# the same inputs: every build must exit with the same status, print the same bytes and
# leave the same files byte for byte as the first build named, and each run's own checks
# (round trips give the input back, a refused overwrite leaves the file alone) must hold.
#
#   same_bytes.sh NAME=COMMAND...
#   same_bytes.sh native=build/veldor "windows=wine build-windows/veldor.exe"
#
# COMMAND is the program, with an emulator in front where it needs one (wine, qemu-user).
set -uo pipefail

[ "$#" -ge 1 ] || { echo "usage: $0 NAME=COMMAND..." >&2; exit 2; }
names=()
commands=()
for arg in "$@"; do
  names+=("${arg%%=*}")
  commands+=("${arg#*=}")
done

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

work=$(mktemp -d)
[ -n "${KEEP_WORK:-}" ] && echo "work: $work" >&2 || trap 'rm -rf "$work"' EXIT

# The inputs every build starts from: bytes of every value, a text file with CR LF and LF
# line ends, and a table of 64 characters of its own on three lines.
inputs="$work/inputs"
mkdir -p "$inputs"
head -c 150000 /dev/urandom >"$inputs/data.bin"
for ((i = 0; i < 256; i++)); do printf "\\$(printf '%03o' "$i")"; done >>"$inputs/data.bin"
printf 'line one\r\nline two\nlast line without its end' >"$inputs/notes.txt"
: >"$inputs/empty.bin"
printf 'x' >"$inputs/one.bin"
printf 'ABCDEFGHIJKLMNOPQRSTUVWXYZ\nabcdefghijklmnopqrstuvwxyz\n0123456789+-\n' >"$inputs/TABLE.VDR"
printf 'this is no section file\r\n' >"$inputs/junk.uue"
# Begin lines naming files elsewhere, and one name longer than a name may be.
printf 'begin 644 ../up/x\r\n#86)C\r\n`\r\nend\r\n' >"$inputs/up.uue"
printf 'begin 644 %s\r\n`\r\nend\r\n' "$(printf 'n%.0s' {1..300})" >"$inputs/long.uue"

# --- what a case may do; $build, $dir and $log are the build and case being run ---

# run STATUS ARG...: the program in the case's directory with standard input empty; its
# standard output goes into the case's log, and its exit status must be STATUS.
run() { run_with_input "" "$@"; }

# run_with_input TEXT STATUS ARG...: the same with TEXT on standard input.
run_with_input() {
  local input=$1 want=$2 status=0
  shift 2
  printf '=== %s\n' "$*" >>"$log"
  (cd "$dir" && printf '%s' "$input" | ${commands[$build]} "$@" >>"$log" 2>>"$log.err") ||
    status=$?
  printf '\n=== exit status %d\n' "$status" >>"$log"
  [ "$status" -eq "$want" ] || fail "${names[$build]} $case: $*: exit status $status, not $want"
}

# run_long STATUS ARG...: as run, for the long form, whose messages go to standard error:
# they are logged and compared too.
run_long() {
  local want=$1 status=0
  shift
  printf '=== %s\n' "$*" >>"$log"
  (cd "$dir" && ${commands[$build]} "$@" </dev/null >>"$log" 2>&1) || status=$?
  printf '\n=== exit status %d\n' "$status" >>"$log"
  [ "$status" -eq "$want" ] || fail "${names[$build]} $case: $*: exit status $status, not $want"
}

# pipe_round_trip FILE: FILE through a pipe into the long form's encode to standard output,
# and through another pipe into its decode to standard output, must come back byte for
# byte; the section file is kept as FILE.pipe.uue.
pipe_round_trip() {
  local file=$1 status=0
  printf '=== pipe %s\n' "$file" >>"$log"
  (cd "$dir" && cat "$file" | ${commands[$build]} --encode --name="$file" - --output=- |
    tee "$file.pipe.uue" | ${commands[$build]} --decode - --output=- | cmp -s - "$file") 2>>"$log" ||
    status=$?
  printf '=== exit status %d\n' "$status" >>"$log"
  [ "$status" -eq 0 ] || fail "${names[$build]} $case: $file did not come back through pipes"
}

# keep NAME: moves NAME aside to NAME.orig, so that a decode may write NAME again.
keep() { mv "$dir/$1" "$dir/$1.orig"; }

# same A B: the two files of the case's directory hold the same bytes.
same() { cmp -s "$dir/$1" "$dir/$2" || fail "${names[$build]} $case: $1 and $2 differ"; }

# --- the cases ---

case_encode_decode() {
  run 0 -Edata.bin
  keep data.bin
  run 0 -Ddata.uue
  same data.bin data.bin.orig
}

case_split_merge() {
  run 0 -M -S4000 -Edata.bin
  [ -f "$dir/data.12" ] || fail "${names[$build]} $case: no data.12"
  keep data.bin
  run 0 -M -Ddata
  same data.bin data.bin.orig
}

# More than 999 sections of one line each: thousands of files opened and named.
case_many_sections() {
  head -c 46000 "$dir/data.bin" >"$dir/part.bin"
  run 0 -M -S61 -Epart.bin
  [ -f "$dir/part.1000" ] && [ -f "$dir/part.1023" ] || fail "${names[$build]} $case: no part.1023"
  keep part.bin
  run 0 -M -Dpart
  same part.bin part.bin.orig
}

# Damage: a run of sections with one missing, a section file cut short before its end line.
case_damaged() {
  run 0 -M -S8000 -Edata.bin
  keep data.bin
  mv "$dir/data.3" "$dir/saved.3"
  run 1 -M -Ddata
  rm -f "$dir/data.bin"
  mv "$dir/saved.3" "$dir/data.3"
  head -c 5000 "$dir/data.9" >"$dir/cut.9" && mv "$dir/cut.9" "$dir/data.9"
  run 1 -M -Ddata
}

# An empty file and a file of one byte, alone, split, and with one cell a line.
case_small_inputs() {
  run 0 -Eempty.bin -Eone.bin
  run 0 -M -S777 -X -C1 -Eone.bin
  keep empty.bin
  keep one.bin
  run 0 -Dempty.uue -Done.uue
  same empty.bin empty.bin.orig
  same one.bin one.bin.orig
  rm "$dir/one.bin"
  run 0 -M -X -Done
  same one.bin one.bin.orig
}

# UTF-8 names: on the command line, in the begin line written, in the file decoded.
case_utf8_names() {
  cp "$dir/notes.txt" "$dir/$(printf 'd\303\251j\303\240_vu.txt')"
  run 0 "-E$(printf 'd\303\251j\303\240_vu.txt')"
  keep "$(printf 'd\303\251j\303\240_vu.txt')"
  run 0 "-D$(printf 'd\303\251j\303\240_vu.uue')"
  same "$(printf 'd\303\251j\303\240_vu.txt')" notes.txt
}

# The writer thread on for every output, and a split's sections written on worker threads,
# as they are for large inputs.
case_writer_thread() {
  export VELDOR_WRITE_BEHIND_MIN=0 VELDOR_SPLIT_THREADS_MIN=0
  run 0 -Edata.bin
  run 0 -M -S9000 -X -Edata.bin
  run 0 -M -S61 -Eone.bin -Enotes.txt
  keep data.bin
  run 0 -Ddata.uue
  same data.bin data.bin.orig
  rm "$dir/data.bin"
  run 0 -M -X -Ddata
  same data.bin data.bin.orig
  unset VELDOR_WRITE_BEHIND_MIN VELDOR_SPLIT_THREADS_MIN
}

case_xxencode_table() {
  run 0 -X -C19 -Edata.bin
  keep data.bin
  run 0 -X -Ddata
  same data.bin data.bin.orig
}

case_table_block() {
  run 0 -T -M -S20000 -Enotes.txt
  keep notes.txt
  run 0 -M -Dnotes
  same notes.txt notes.txt.orig
}

# The table of TABLE.VDR, in a table block of every section; the decode reads the block.
case_table_file() {
  run 0 -R -C7 -M -S30000 -Edata.bin
  keep data.bin
  rm "$dir/TABLE.VDR"
  run 0 -M -Ddata
  same data.bin data.bin.orig
}

# Section files read with LF line ends, and with a byte 26 and rubbish after the end.
case_text_reading() {
  run 0 -Enotes.txt
  keep notes.txt
  sed 's/\r$//' "$dir/notes.uue" >"$dir/lf.uue"
  run 0 -Dlf.uue
  same notes.txt notes.txt.orig
  rm "$dir/notes.txt"
  { cat "$dir/notes.uue"; printf '\032begin 644 other\r\n'; } >"$dir/eof.uue"
  run 0 -Deof.uue
  same notes.txt notes.txt.orig
}

# No -O: an existing output is refused in a batch run and stays as it was; -O replaces it.
case_refused_overwrite() {
  printf 'precious' >"$dir/data.uue"
  cp "$dir/data.uue" "$dir/precious"
  run 1 -Edata.bin
  same data.uue precious
  run 0 -O -Edata.bin
  cmp -s "$dir/data.uue" "$dir/precious" && fail "${names[$build]} $case: -O did not replace"
  run 1 -Ddata.uue
  cmp -s "$dir/data.bin" "$inputs/data.bin" || fail "${names[$build]} $case: data.bin replaced"
  printf 'old' >"$dir/data.bin"
  run 0 -O -Ddata.uue
  cmp -s "$dir/data.bin" "$inputs/data.bin" || fail "${names[$build]} $case: -O did not decode"
}

# Failures: a missing file, a file without a begin line, a begin line's name too long, one
# of several commands failing; a begin line's directory part is dropped.
case_failures() {
  run 1 -Emissing.bin
  run 1 -Djunk.uue
  run 1 -Dmissing
  run 1 -Dlong.uue
  run 1 -Enotes.txt -Djunk.uue -Edata.bin
  run 0 -Dup.uue
  [ "$(cat "$dir/x")" = abc ] || fail "${names[$build]} $case: up.uue did not give x"
}

# The menu driven through standard input (a key is one character there, a name or number a
# line): settings, an encode and a decode, then 0.
case_menu() {
  run_with_input $'AS9000\nEdata.bin\n\nX0' 0
  keep data.bin
  run_with_input $'MDdata\n\n0' 0
  same data.bin data.bin.orig
}

# The long form: the same files as the short form's, split sections of more than 32767
# characters, usage errors and failures with their messages, and pipes both ways.
case_long_form() {
  run_long 0 --encode --split --size=40K --cells=19 data.bin
  [ -f "$dir/data.6" ] || fail "${names[$build]} $case: no data.6"
  keep data.bin
  run 0 -M -Ddata
  same data.bin data.bin.orig
  run_long 0 --encode --xx --name=named.bin --output=n.xxe notes.txt
  run_long 0 --decode --xx --output=notes.back n.xxe
  same notes.back notes.txt
  run_long 2 --encode --bogus notes.txt
  run_long 2 --encode -
  run_long 1 --encode missing.bin one.bin
  run_long 1 --decode junk.uue
  for file in empty.bin one.bin notes.txt data.bin.orig; do pipe_round_trip "$file"; done
  # 100 MiB, the same on every build.
  for ((i = 0; i < 700; i++)); do cat "$dir/data.bin.orig"; done >"$dir/big.bin"
  pipe_round_trip big.bin
  rm -f "$dir/big.bin" "$dir/big.bin.pipe.uue"
}

case_help_version() {
  run 0 --help
  run 0 --version
}

cases=(encode_decode split_merge many_sections damaged small_inputs utf8_names writer_thread
  xxencode_table table_block table_file text_reading
  refused_overwrite failures menu long_form help_version)

for ((build = 0; build < ${#names[@]}; build++)); do
  for case in "${cases[@]}"; do
    dir="$work/${names[$build]}/$case"
    log="$work/${names[$build]}/$case.log"
    mkdir -p "$dir"
    cp "$inputs"/* "$dir"/
    "case_$case"
  done
  [ "$build" -eq 0 ] && continue
  # Against the first build: the same printed bytes and statuses, the same files.
  for case in "${cases[@]}"; do
    ref="$work/${names[0]}/$case"
    got="$work/${names[$build]}/$case"
    cmp -s "$ref.log" "$got.log" ||
      fail "${names[$build]} $case: printed differently from ${names[0]}:
$(diff <(cat -A "$ref.log") <(cat -A "$got.log") | head -20)"
    diff -r -q "$ref" "$got" >"$work/tree.diff" ||
      fail "${names[$build]} $case: files differ from ${names[0]}'s:
$(head -20 "$work/tree.diff")"
  done
done

runs=$(cat "$work/${names[0]}"/*.log | grep -c '^=== exit status')
if [ "$failures" -gt 0 ]; then
  echo "same_bytes: $failures failures (${#cases[@]} cases, $runs runs on each of: ${names[*]})" >&2
  exit 1
fi
echo "same_bytes: ${#cases[@]} cases, $runs runs on each of: ${names[*]}: same bytes, same files"
