#!/bin/sh
# Runs the Python snippet of docs/camera-streams.md as it stands there, with
# Debian's interpreter: it must print the counts of frames 30, 60 and 90.
# Usage: run_docs_snippet.sh DOC WRITE_TEST_CLASSIFIER WORK_DIR
set -eu
doc=$1 writer=$2 work=$3
mkdir -p "$work"
sed -n '/^```python$/,/^```$/p' "$doc" | sed '1d;$d' >"$work/snippet.py"
"$writer" bars "$work/bars.clf"
out=$(timeout 60 /usr/bin/python3 "$work/snippet.py" "$work/bars.clf")
echo "$out"
for frame in 30 60 90; do
  echo "$out" | grep -q "^frame $frame: white [0-9.]* %, yellow" || {
    echo "no counts for frame $frame" >&2
    exit 1
  }
done
