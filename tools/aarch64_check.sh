#!/usr/bin/env bash
# Cross-compiles the libraries and their tests for aarch64 (the `aarch64`
# preset: Debian's g++-aarch64-linux-gnu, GoogleTest built from
# /usr/src/googletest) and runs the tests under qemu-aarch64, two at a time.
# Fails when a test program fails; prints the summary of each.
#
# Usage: tools/aarch64_check.sh [build directory=build/arm]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/arm}"
cd "$root"
for tool in aarch64-linux-gnu-g++ qemu-aarch64; do
  command -v "$tool" >/dev/null || { echo "aarch64_check.sh: $tool is missing" >&2; exit 2; }
done

cmake --preset aarch64 -B "$build" >/dev/null
cmake --build "$build" -j2 --target $(sed -n '/"name": "aarch64",$/,/]/p' CMakePresets.json |
  tr -d ' \n' | sed -n 's/.*"targets":\[\([^]]*\)\].*/\1/p' | tr -d '"' | tr ',' ' ')

tests=(
  tests/classifier/classifier_lifecycle_test
  tests/classifier/classifier_color_ids_test
  tests/classifier/classifier_teaching_test
  tests/classifier/classifier_pixel_rule_test
  tests/classifier/classifier_run_thresholds_test
  tests/classifier/classifier_image_classification_test
  tests/classifier/classifier_host_interface_test
  tests/kernels/kernels_image_statistics_test
  tests/membership_map/membership_map_test
  tests/persistence/persistence_tests
  tests/color_table/color_table_test
  tests/color_objects/color_objects_test
  tests/color_qc/color_qc_test
  tests/classifier_file/classifier_file_test
)
logs="$build/qemu-logs"
rm -rf "$logs"
mkdir -p "$logs"
export QEMU_LD_PREFIX=/usr/aarch64-linux-gnu

# One program under qemu, its output to its log; prints a line of result.
run() {
  local name log start status=0
  name="$(basename "$1")"
  log="$logs/$name.log"
  start=$SECONDS
  qemu-aarch64 "$build/$1" --gtest_brief=1 >"$log" 2>&1 || status=$?
  if [ "$status" -eq 0 ] && grep -q '^\[  PASSED  \]' "$log"; then
    local ran skipped
    ran="$(sed -n 's/^\[==========\] \([0-9]*\) tests\{0,1\} from.*/\1/p' "$log")"
    skipped="$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\{0,1\}.*/\1/p' "$log")"
    echo "passed $name: ${ran:-?} tests, ${skipped:-0} skipped, $((SECONDS - start)) s"
  else
    echo "FAILED $name (exit $status), log $log"
    tail -n 30 "$log"
  fi
}
export -f run
export build logs

results="$(printf '%s\n' "${tests[@]}" | xargs -P 2 -I{} bash -c 'run "$@"' _ {})"
echo "$results"
if grep -q '^FAILED' <<<"$results"; then
  echo "aarch64_check.sh: FAILED" >&2
  exit 1
fi
echo "aarch64_check.sh: ${#tests[@]} test programs passed under qemu-aarch64"
