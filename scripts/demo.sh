#!/usr/bin/env bash
# Builds the library and runs the test application in app/assets. With a
# display it opens the window; without one it runs headless with a short
# script (toggle the alpha test, switch to window mode and back) and writes
# screenshots into build/demo/. It builds in build/ with the build type
# scripts/test.sh uses, so either script reuses what the other built.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target vantle-alphatest

demo="$root/build/demo"
rm -rf "$demo"
mkdir -p "$demo"
cd app/assets
status=0
if [ -n "${DISPLAY:-}" ] && xdpyinfo > /dev/null 2>&1; then
  echo "demo: opening the window on $DISPLAY (Space toggles the alpha test, Enter the window mode; close the window to end)"
  "$root/build/app/vantle-alphatest" || status=$?
else
  echo "demo: no display; running headless with screenshots"
  export VN_DISPLAY=headless
  export XDG_RUNTIME_DIR="$demo"
  export VN_HEADLESS_SCRIPT="30:shot $demo/1-alpha-test-on.png;31:key space;40:shot $demo/2-alpha-test-off.png;41:key enter;70:shot $demo/3-window-mode.png;71:key space;80:shot $demo/4-window-mode-alpha-test-on.png;81:key enter;110:shot $demo/5-full-screen-again.png;111:close"
  "$root/build/app/vantle-alphatest" || status=$?
fi
cp Log.txt "$demo/Log.txt"
rm -f Log.txt
echo "demo: exit code $status; Log.txt and screenshots are in build/demo/"
ls "$demo"
exit $status
