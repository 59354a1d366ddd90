#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz/ (clang, ASan + UBSan), replays every kept
# regression input, then runs all targets at once for SECONDS seconds each. Any crash,
# leak, timeout, out-of-memory or sanitizer report fails the run; its input is left in
# build-fuzz/artifacts/TARGET/ (keep it under tests/fuzz/regressions/TARGET/).
# Usage: tests/fuzz/run.sh SECONDS [TARGET...]      (every target of targets.txt by default)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${1:?usage: run.sh SECONDS [TARGET...]}"
shift
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
fuzz="$root/tests/fuzz"
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || mapfile -t targets < <(grep -E '^[a-z_]+$' "$fuzz/targets.txt")
jobs="$(nproc 2>/dev/null || echo 2)"

command -v clang++ >/dev/null || { echo "fuzz: clang++ is missing (apt-get install clang libclang-rt-14-dev)" >&2; exit 1; }
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DVELDOR_FUZZ=ON -DVELDOR_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzzers -j "$jobs"

# The harnesses work in private directories under TMPDIR; keep them in the build tree.
export TMPDIR="$build/tmp"
rm -rf "$TMPDIR" "$build/artifacts" "$build/logs"
mkdir -p "$TMPDIR" "$build/logs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

failed=()
# Every input that once made a finding must run clean.
for t in "${targets[@]}"; do
  dir="$fuzz/regressions/$t"
  [ -d "$dir" ] || continue
  mapfile -t inputs < <(find "$dir" -type f | sort)
  [ "${#inputs[@]}" -gt 0 ] || continue
  echo "fuzz: replaying ${#inputs[@]} regression input(s) of $t"
  if ! "$build/tests/fuzz/fuzz_$t" -timeout=10 "${inputs[@]}" >"$build/logs/$t.replay.log" 2>&1; then
    echo "fuzz: $t FAILED on a regression input; the end of $build/logs/$t.replay.log:"
    tail -n 40 "$build/logs/$t.replay.log"
    failed+=("$t (regression)")
  fi
done

# Fuzz all targets side by side. New corpus entries go to build-fuzz/corpus/TARGET, the
# committed seeds are only read.
declare -A pids
trap 'kill "${pids[@]}" 2>/dev/null' INT TERM
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  # The targets that read section files get inputs long enough for a begin line name over
  # the 4095-character limit.
  case "$t" in
    get_parameters) extra=(-dict="$fuzz/options.dict") ;;
    decode_line) extra=(-dict="$fuzz/sections.dict") ;;
    *) extra=(-dict="$fuzz/sections.dict" -max_len=8192) ;;
  esac
  "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "${extra[@]}" -artifact_prefix="$build/artifacts/$t/" \
    "$build/corpus/$t" "$fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1 &
  pids[$t]=$!
done
echo "fuzz: running ${targets[*]} for ${seconds}s each"
for t in "${targets[@]}"; do
  status=0
  wait "${pids[$t]}" || status=$?
  found="$(find "$build/artifacts/$t" -type f | head -n 5)"
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$t.log" | grep -o '[0-9]*$' || true)"
  if [ "$status" -ne 0 ] || [ -n "$found" ]; then
    echo "fuzz: $t FOUND A FAULT (exit $status); the end of $build/logs/$t.log:"
    tail -n 60 "$build/logs/$t.log"
    [ -z "$found" ] || echo "fuzz: the input(s): $found (keep them under tests/fuzz/regressions/$t/; the next run clears build-fuzz/artifacts/)"
    failed+=("$t")
  else
    echo "fuzz: $t clean (${runs:-?} runs)"
  fi
done
rm -rf "$TMPDIR"

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz: findings in: ${failed[*]}"
  exit 1
fi
echo "fuzz: no findings"
