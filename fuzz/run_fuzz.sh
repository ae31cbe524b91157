#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) with the `fuzz`
# preset and runs every fuzzer zivir_add_fuzzer defined (fuzz/CMakeLists.txt)
# for a bounded time each, two at a time, each from the seed corpus its seed
# writer makes. Fails on any crash, failed check, leak, sanitizer report,
# hang or allocation beyond the memory limits in any; prints the number of
# executions of each.
#
# Memory: -rss_limit_mb=2048 bounds the resident memory and
# -malloc_limit_mb=1024 any single allocation: the largest buffer a valid
# input may need is 1 GiB (a TIFF strip of the largest picture), so a file
# that makes a reader allocate what it merely claims (2 GiB for a 57-byte
# PNG, say) fails the run.
#
# Usage: fuzz/run_fuzz.sh [seconds=60] [build directory=build/fuzz]
#        ZIVIR_FUZZ_JOBS=n runs n fuzzers at a time (default 2).
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${2:-$root/build/fuzz}"
jobs="${ZIVIR_FUZZ_JOBS:-2}"
case "$seconds$jobs" in
  '' | *[!0-9]*) echo "run_fuzz.sh: seconds and ZIVIR_FUZZ_JOBS must be whole numbers" >&2; exit 2 ;;
esac

cd "$root"
cmake --preset fuzz -B "$build" >/dev/null

# One list file per fuzzer: "<fuzzer target> <seed writer target> <fuzzer> <seed writer>".
shopt -s nullglob
lists=("$build"/fuzz/list/*.txt)
if [ "${#lists[@]}" -eq 0 ]; then
  echo "run_fuzz.sh: no fuzzers in $build/fuzz/list" >&2
  exit 1
fi
names=()
targets=()
declare -A fuzzer_of writer_of
for list in "${lists[@]}"; do
  name="$(basename "$list" .txt)"
  read -r fuzzer_target writer_target fuzzer writer <"$list"
  names+=("$name")
  targets+=("$fuzzer_target" "$writer_target")
  fuzzer_of[$name]="$fuzzer"
  writer_of[$name]="$writer"
done
cmake --build "$build" -j2 --target "${targets[@]}"

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# Prepares name's folders and seeds, then runs its fuzzer in the background.
start() {
  local name="$1"
  local work="$build/fuzz/run/$name"
  rm -rf "$work"
  mkdir -p "$work/seeds" "$work/corpus" "$work/artifacts"
  "${writer_of[$name]}" "$work/seeds" >/dev/null
  "${fuzzer_of[$name]}" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" "$work/seeds" \
    >"$work/fuzz.log" 2>&1 &
  pids[$name]=$!
}

# Waits for name's fuzzer and judges its log; 0 if it passed.
finish() {
  local name="$1" status=0
  local work="$build/fuzz/run/$name"
  local log="$work/fuzz.log"
  wait "${pids[$name]}" || status=$?
  local executions
  executions="$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -n 1)"
  if [ "$status" -ne 0 ] || [ -z "$executions" ] || [ -n "$(ls -A "$work/artifacts")" ] ||
     grep -qE 'runtime error|ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|ERROR: libFuzzer|check failed' "$log"; then
    tail -n 60 "$log" >&2
    echo "run_fuzz.sh: $name fuzzer FAILED (exit $status); log $log, artifacts in $work/artifacts" >&2
    return 1
  fi
  grep -E '^(stat::|Done )' "$log" | sed "s/^/$name: /" || true
  echo "run_fuzz.sh: $name fuzzer passed: $executions executions in ${seconds}s"
}

declare -A pids
failed=0
running=()
for name in "${names[@]}"; do
  if [ "${#running[@]}" -ge "$jobs" ]; then
    finish "${running[0]}" || failed=1
    running=("${running[@]:1}")
  fi
  start "$name"
  running+=("$name")
done
for name in "${running[@]}"; do
  finish "$name" || failed=1
done
exit "$failed"
