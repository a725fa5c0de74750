#!/usr/bin/env bash
# Set-up, build, the mingw-w64 compile check and every test suite; then the
# unit suites again (the sanitizer build has no application, tools or install
# test) under AddressSanitizer + UndefinedBehaviorSanitizer (clang), with the
# fuzz targets run for a short while; then ThreadSanitizer over the threaded
# suites when the machine has the cores for a third build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

scripts/setup.sh

echo "== build (RelWithDebInfo)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"

echo "== mingw-w64 compile check (the library against real Windows headers)"
VN_MINGW_JOBS=$jobs scripts/mingw-check.sh build

echo "== tests"
(cd build && ctest --output-on-failure -j"$jobs" --timeout 600)

echo "== sanitizer build of the unit suites"
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVN_SANITIZE=ON -DVN_FUZZ=ON -DVN_BUILD_BENCH=OFF -DVN_BUILD_APP=OFF
cmake --build build-asan -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j"$jobs" --timeout 900)

# ThreadSanitizer over the threaded suites (core, file, system): a third
# build, so only where the cores make it cheap; scripts/tsan.sh runs it alone.
if [ "$jobs" -ge 8 ]; then
  echo "== ThreadSanitizer build of the threaded suites"
  VN_TSAN_JOBS=$jobs scripts/tsan.sh
else
  echo "== ThreadSanitizer run skipped on $jobs cores (scripts/tsan.sh runs it)"
fi

echo "== all tests passed"
