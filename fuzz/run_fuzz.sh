#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) with the `fuzz`
# preset and runs both fuzzers side by side for a bounded time each: the Load
# fuzzer from streams written by Save, the API fuzzer from short generated
# scripts of operations. Fails on any crash, failed check, leak, sanitizer
# report or hang in either; prints the number of executions of each.
#
# Usage: fuzz/run_fuzz.sh [seconds=60] [build directory=build/fuzz]
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${2:-$root/build/fuzz}"
case "$seconds" in
  '' | *[!0-9]*) echo "run_fuzz.sh: seconds must be a whole number, got '$seconds'" >&2; exit 2 ;;
esac

cd "$root"
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j2 --target zivir_fuzz_load zivir_fuzz_seeds zivir_fuzz_api zivir_fuzz_api_seeds

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# Prepares name's folders and seeds, then runs its fuzzer in the background.
start() {
  local name="$1" fuzzer="$2" seeder="$3"
  local work="$build/fuzz/run/$name"
  rm -rf "$work"
  mkdir -p "$work/seeds" "$work/corpus" "$work/artifacts"
  "$build/fuzz/$seeder" "$work/seeds" >/dev/null
  "$build/fuzz/$fuzzer" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" "$work/seeds" >"$work/fuzz.log" 2>&1 &
}

# Waits for name's fuzzer (process pid) and judges its log; 0 if it passed.
finish() {
  local name="$1" pid="$2" status=0
  local work="$build/fuzz/run/$name"
  local log="$work/fuzz.log"
  wait "$pid" || status=$?
  local executions
  executions="$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -n 1)"
  if [ "$status" -ne 0 ] || [ -z "$executions" ] || [ -n "$(ls -A "$work/artifacts")" ] ||
     grep -qE 'runtime error|ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|check failed' "$log"; then
    tail -n 60 "$log" >&2
    echo "run_fuzz.sh: $name fuzzer FAILED (exit $status); log $log, artifacts in $work/artifacts" >&2
    return 1
  fi
  grep -E '^(stat::|Done )' "$log" | sed "s/^/$name: /" || true
  echo "run_fuzz.sh: $name fuzzer passed: $executions executions in ${seconds}s"
}

start load zivir_fuzz_load zivir_fuzz_seeds
load_pid=$!
start api zivir_fuzz_api zivir_fuzz_api_seeds
api_pid=$!

failed=0
finish load "$load_pid" || failed=1
finish api "$api_pid" || failed=1
exit "$failed"
