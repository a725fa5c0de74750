#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them, each side by side with its
# peers in one binary run. Extra arguments go to every benchmark binary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVN_BUILD_TESTS=OFF
cmake --build build-release -j"$(nproc)"
mkdir -p build-release/bench/run
cd build-release/bench/run
for b in ../vantle_bench_*; do
  echo "== $(basename "$b")"
  "$b" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true "$@"
done
