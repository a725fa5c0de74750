#!/usr/bin/env bash
# Builds the library and runs the test application in app/assets. With a
# display it opens the window; without one it runs headless.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target vantle-alphatest

mkdir -p build/demo
cd app/assets
echo "demo: the window, graphics and model layers are not built yet;"
echo "demo: running the test application for what the library does so far (start-up, system report, shutdown)."
status=0
"../../build/app/vantle-alphatest" || status=$?
cp Log.txt ../../build/demo/Log.txt
echo "demo: exit code $status; the log is in build/demo/Log.txt:"
cat ../../build/demo/Log.txt
exit $status
