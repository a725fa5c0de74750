#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds outside programs against
# it the ways a user would: pkg-config and find_package, shared and static,
# the header alone at C++11. Each runs headless; the plain one's Log.txt is
# checked, the clash program defines Win32 and internal names of its own.
set -euo pipefail
build=$1
src=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantle-install-XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
lib="$work/prefix/lib"
export PKG_CONFIG_PATH="$lib/pkgconfig"
for f in libvantle.so libvantle.a bin/vnarc bin/vantle-vnsh; do
  case $f in bin/*) p="$work/prefix/$f" ;; *) p="$lib/$f" ;; esac
  [ -e "$p" ] || { echo "not installed: $f"; exit 1; }
done
[ -z "$(ls "$lib" | grep -v '^libvantle\.\(so\(\.[0-9.]*\)\?\|a\)$\|^pkgconfig$\|^cmake$')" ] || { echo "unexpected files in lib/:"; ls "$lib"; exit 1; }
soname=$(readelf -d "$lib/libvantle.so" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
[ "$soname" = "libvantle.so.0" ] || { echo "soname is '$soname'"; exit 1; }
pkg-config --cflags vantle | grep -q -- '-std=' && { echo "the .pc file forces a language standard"; exit 1; }

static_libs=$(pkg-config --static --define-variable=vantle_lib=-l:libvantle.a --libs vantle)
shared_libs="$(pkg-config --libs vantle) -Wl,-rpath,$lib"
cflags=$(pkg-config --cflags vantle)
# The header asks for no more than C++11.
g++ -std=c++11 -Wall -Wextra -pedantic -Werror $cflags -o "$work/outside-pc" "$src/app.cpp" $shared_libs
g++ -std=c++11 $cflags -o "$work/outside-pc-static" "$src/app.cpp" $static_libs
g++ -std=c++17 $cflags -o "$work/clash-shared" "$src/clash.cpp" $shared_libs
g++ -std=c++17 $cflags -o "$work/clash-static" "$src/clash.cpp" $static_libs

cmake -S "$src" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$work/prefix" > "$work/cmake.log"
cmake --build "$work/cmake" > "$work/cmake-build.log"
cmake -S "$src" -B "$work/cmake-static" -DCMAKE_PREFIX_PATH="$work/prefix" -DVantle_STATIC=ON > "$work/cmake.log"
cmake --build "$work/cmake-static" > "$work/cmake-build.log"

needs_vantle() { readelf -d "$1" | grep -q 'NEEDED.*libvantle'; }
for exe in outside-pc clash-shared cmake/outside cmake/clash; do
  needs_vantle "$work/$exe" || { echo "$exe does not use libvantle.so"; exit 1; }
done
for exe in outside-pc-static clash-static cmake-static/outside cmake-static/clash; do
  needs_vantle "$work/$exe" && { echo "$exe uses libvantle.so instead of the archive"; exit 1; }
done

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

for exe in outside-pc outside-pc-static cmake/outside cmake-static/outside clash-shared clash-static cmake/clash cmake-static/clash; do
  dir=$(mktemp -d "$work/run-XXXXXX")
  (cd "$dir" && XDG_RUNTIME_DIR="$dir" VN_DISPLAY=headless "$work/$exe") || { echo "$exe failed"; cat "$dir/Log.txt" 2>/dev/null; exit 1; }
  check_log "$dir/Log.txt"
done
echo "install: outside programs built (pkg-config, find_package; shared, static), ran and wrote a complete Log.txt"
