#!/usr/bin/env bash
# ThreadSanitizer (clang) over the threaded suites: core (the allocator and
# the log from many threads), file (reader threads, the loader pool) and
# system (the library lock, start-up with the driver's threads). Builds into
# build-tsan; the driver's frames are suppressed by scripts/tsan.supp.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${VN_TSAN_JOBS:-$(nproc)}

CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" \
  -DVN_BUILD_BENCH=OFF -DVN_BUILD_APP=OFF
cmake --build build-tsan -j"$jobs" --target vantle_tests_core vantle_tests_file vantle_tests_system

export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1"
(cd build-tsan && ctest --output-on-failure -j"$jobs" --timeout 900 -L 'core|file|system')
echo "== ThreadSanitizer: no report"
