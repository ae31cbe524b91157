#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) with the `fuzz`
# preset and runs the Load fuzzer for a bounded time, starting from streams
# written by Save. Fails on any crash, failed check, leak, sanitizer report
# or hang; prints the number of executions.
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
cmake --build "$build" -j2 --target zivir_fuzz_load zivir_fuzz_seeds

work="$build/fuzz/run"
rm -rf "$work"
mkdir -p "$work/seeds" "$work/corpus" "$work/artifacts"
"$build/fuzz/zivir_fuzz_seeds" "$work/seeds"

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
log="$work/fuzz.log"
status=0
"$build/fuzz/zivir_fuzz_load" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" "$work/seeds" >"$log" 2>&1 || status=$?

executions="$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -n 1)"
if [ "$status" -ne 0 ] || [ -z "$executions" ] || [ -n "$(ls -A "$work/artifacts")" ] ||
   grep -qE 'runtime error|ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|check failed' "$log"; then
  tail -n 60 "$log" >&2
  echo "run_fuzz.sh: Load fuzzer FAILED (exit $status); log $log, artifacts in $work/artifacts" >&2
  exit 1
fi
grep -E '^(stat::|Done )' "$log" || true
echo "run_fuzz.sh: Load fuzzer passed: $executions executions in ${seconds}s"
