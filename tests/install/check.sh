#!/usr/bin/env bash
# Installs the build into a scratch prefix, builds the outside program with
# pkg-config and with find_package, runs both and checks their Log.txt.
set -euo pipefail
build=$1
src=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantle-install-XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
g++ -o "$work/outside-pc" "$src/app.cpp" $(pkg-config --cflags --libs vantle)

cmake -S "$src" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$work/prefix" > "$work/cmake.log"
cmake --build "$work/cmake" > "$work/cmake-build.log"

check_log() {
  local log=$1
  head -c 3 "$log" | od -An -tx1 | tr -d ' \n' | grep -qx 'efbbbf' || { echo "no byte-order mark in $log"; exit 1; }
  # Every line ends with CR LF: no LF without a CR before it.
  if tr -d '\r' < "$log" | cmp -s - "$log"; then echo "no CR in $log"; exit 1; fi
  if [ "$(grep -c $'[^\r]$' "$log" || true)" != "0" ]; then echo "a line without CR LF in $log"; exit 1; fi
  for text in "Vantleライブラリの初期化処理開始" "システムの情報を出力します" "論理プロセッサの数 : " "ＯＳ  " \
              "Vantleライブラリの初期化処理終了" "Alloc memory dump" "Total size:"; do
    grep -qF "$text" "$log" || { echo "missing '$text' in $log"; cat "$log"; exit 1; }
  done
}

for exe in "$work/outside-pc" "$work/cmake/outside"; do
  dir=$(mktemp -d "$work/run-XXXXXX")
  (cd "$dir" && XDG_RUNTIME_DIR="$dir" VN_DISPLAY=headless "$exe")
  check_log "$dir/Log.txt"
done
echo "install: both outside programs built, ran and wrote a complete Log.txt"
