#!/usr/bin/env bash
# Longer fuzz runs, by hand: builds every libFuzzer target (clang, ASan +
# UBSan) in build-fuzz and runs each for FUZZ_SECONDS (default 60) over its
# seed corpus, then prints the executions of each run. New inputs collect in
# build-fuzz/tests/fuzz/<name>/corpus, crash reproducers in .../artifacts.
#   scripts/fuzz.sh                 every target
#   scripts/fuzz.sh lz_decode ...   the named ones
#   scripts/fuzz.sh archive_open    the archive reader: images from memory, every entry read
#   scripts/fuzz.sh headless_parse  the headless desktop and script grammars
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVN_FUZZ=ON -DVN_SANITIZE=ON -DVN_BUILD_BENCH=OFF >/dev/null
if [ $# -gt 0 ]; then
  names=("$@")
else
  mapfile -t names < <(cmake --build "$build" --target help | grep -o 'vantle_fuzz_[A-Za-z0-9_]*' |
                       sed 's/^vantle_fuzz_//' | sort -u)
fi
if [ ${#names[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets (is clang installed?)" >&2
  exit 1
fi
cmake --build "$build" --target "${names[@]/#/vantle_fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
summary=()
for name in "${names[@]}"; do
  work=$build/tests/fuzz/$name
  mkdir -p "$work/corpus" "$work/artifacts"
  log=$work/fuzz.log
  echo "== $name: ${seconds} s"
  status=0
  (cd "$work" && "$build/tests/fuzz/vantle_fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 \
     -artifact_prefix="$work/artifacts/" "$work/corpus" "$root/tests/fuzz/corpus/$name") >"$log" 2>&1 || status=$?
  runs=$(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log" | tail -1 || true)
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
  if [ $status -ne 0 ]; then
    failed=1
    summary+=("$name: FAILED (status $status), see $log and $work/artifacts")
    tail -40 "$log"
  else
    summary+=("$name: ${runs:-no run count}, ${coverage:-cov: ?}, corpus $(ls "$work/corpus" | wc -l) new inputs")
  fi
done
echo "== summary"
printf '%s\n' "${summary[@]}"
exit $failed
