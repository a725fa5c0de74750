#!/bin/bash
# Runs the start-up benchmark's child ("--child=vantle": StartLibrary, one
# present, EndLibrary) of two builds of vantle_bench_frame and compares their
# Log.txt with the millisecond prefixes taken off: a start-up made faster
# must log the same lines in the same order.
#   bench/graphics/compare_startup_logs.sh REFERENCE_BINARY BINARY [x11|headless] [runs]
# x11 needs DISPLAY (an Xvfb at 1920x1080x24 gives the benchmark's figures).
set -euo pipefail
reference=$1
candidate=$2
display=${3:-headless}
runs=${4:-3}
work=$(mktemp -d /tmp/vn-startup-logs-XXXXXX)
trap 'rm -rf "$work"' EXIT

# Log.txt of one run, prefixes off (the first field up to the first colon)
# and the measured values (processor clock, free memory, the timer test's
# counts) masked.
run() {
  local binary=$1 out=$2
  rm -rf "$work/run" && mkdir "$work/run"
  (cd "$work/run" && VN_VSYNC=off VN_DISPLAY=$display XDG_RUNTIME_DIR="$work/run" "$binary" --child=vantle >/dev/null)
  sed -e '1s/^\xEF\xBB\xBF//' -e 's/^[0-9]*://' -e 's/大体[0-9.]*GHz/大体#GHz/' \
    -e 's/空きメモリ領域:[0-9.]*MB/空きメモリ領域:#MB/' -e 's/：[0-9]*  パフォーマンスカウンター：[0-9]*/：#  パフォーマンスカウンター：#/' \
    "$work/run/Log.txt" >"$out"
}

status=0
for ((i = 1; i <= runs; ++i)); do
  run "$reference" "$work/reference.txt"
  run "$candidate" "$work/candidate.txt"
  if ! diff -u "$work/reference.txt" "$work/candidate.txt"; then
    echo "run $i: the logs differ" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "$runs runs ($display): $(wc -l <"$work/candidate.txt") lines each, identical apart from the time prefixes"
exit $status
