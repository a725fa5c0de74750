#!/usr/bin/env bash
# Compile-only check that the library stays real Win32 / Direct3D 11 code:
# every library translation unit and the test application are compiled with
# mingw-w64 against mingw's own Windows headers, never the stand-ins in
# platform/. Run after a build (it reads the library's include folders and
# definitions from BUILD/mingw-check/flags.txt, which CMake writes).
#
#   scripts/mingw-check.sh [BUILD [FILE...]]
#       BUILD defaults to the repository's build/; FILEs default to
#       library/**/*.cpp and app/main.cpp.
#   VN_MINGW_JOBS=N                    parallel compiles (default: nproc)
#   VN_MINGW_CXX=compiler              default: x86_64-w64-mingw32-g++-posix
#   VN_MINGW_LOGS=folder               compiler output (default: BUILD/mingw-check/logs)
#
# A generated header whose content only serves Linux can be replaced for the
# check by a declaration-only one of the same name in scripts/mingw/include/.
set -euo pipefail

if [[ "${1:-}" == --one ]]; then
  # One translation unit: $2 source, $3 log; the flags come in the environment.
  source=$2 log=$3
  mkdir -p "$(dirname "$log")"
  if "$VN_MINGW_CXX" @"$VN_MINGW_FLAGS" -c "$source" -o /dev/null >"$log" 2>&1; then
    echo "ok $source"
  else
    echo "FAIL $source"
  fi
  exit 0
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" 2>/dev/null && pwd) || { echo "mingw-check: no build folder ${1:-$root/build}; configure and build first" >&2; exit 2; }
# Files named by the caller, from the caller's folder; shown from the root.
sources=()
for file in "${@:2}"; do
  [[ -f $file ]] || { echo "mingw-check: no file $file" >&2; exit 2; }
  file=$(cd "$(dirname "$file")" && pwd)/$(basename "$file")
  sources+=("${file#"$root"/}")
done
cd "$root"
flags_file=$build/mingw-check/flags.txt
export VN_MINGW_CXX=${VN_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
jobs=${VN_MINGW_JOBS:-$(nproc)}

command -v "$VN_MINGW_CXX" >/dev/null || { echo "mingw-check: $VN_MINGW_CXX not found (scripts/setup.sh installs g++-mingw-w64-x86-64-posix)" >&2; exit 2; }
[[ -f $flags_file ]] || { echo "mingw-check: $flags_file missing; configure the build with CMake first" >&2; exit 2; }

# Include folders of the source and build trees only: the stand-ins and the
# host's system headers must never answer for a Windows header.
flags=(-std=c++20 -DUNICODE -D_UNICODE -fno-diagnostics-color -I"$root/scripts/mingw/include")
while read -r kind value; do
  [[ -n ${value:-} ]] || continue
  case $kind in
    I) case $value in
         "$root/platform"|"$root/platform/"*) ;;
         "$root"/*|"$build"/*) flags+=(-I"$value") ;;
       esac ;;
    D) flags+=(-D"$value") ;;
  esac
done <"$flags_file"
# The portable C libraries the library builds on exist for Windows too, but
# mingw-w64 ships none of them: their headers alone are taken from the host,
# through one-line forwarders in a folder of their own, so that no other host
# header can answer (an override in scripts/mingw/include/, e.g. the Windows
# part of jconfig.h, comes first and reaches the host's by #include_next).
dependency_headers=(zlib.h zconf.h png.h pngconf.h pnglibconf.h jpeglib.h jconfig.h jmorecfg.h jerror.h
                    tiff.h tiffio.h tiffconf.h tiffvers.h)
deps=$build/mingw-check/deps
rm -rf "$deps" && mkdir -p "$deps"
for header in "${dependency_headers[@]}"; do
  for dir in /usr/include /usr/include/x86_64-linux-gnu /usr/include/libpng16; do
    if [[ -f $dir/$header ]]; then printf '#include "%s"\n' "$dir/$header" >"$deps/$header"; break; fi
  done
done
flags+=(-I"$deps")
# A response file keeps paths with spaces and quoted definitions
# (VN_VERSION_TEXT="0.1.0") intact: every character but the plain ones escaped.
export VN_MINGW_FLAGS=$build/mingw-check/flags.rsp
printf '%s\n' "${flags[@]}" | sed 's/[^A-Za-z0-9_/.=+:-]/\\&/g' >"$VN_MINGW_FLAGS"

logs=${VN_MINGW_LOGS:-$build/mingw-check/logs}
rm -rf "$logs"
if [[ ${#sources[@]} -eq 0 ]]; then
  mapfile -t sources < <(find library -name '*.cpp' | LC_ALL=C sort; echo app/main.cpp)
fi

results=$(printf '%s\n' "${sources[@]}" |
  xargs -P "$jobs" -I{} "$root/scripts/mingw-check.sh" --one {} "$logs/{}.log" | LC_ALL=C sort -k2)

total=${#sources[@]}
failed=$(grep -c '^FAIL ' <<<"$results" || true)
if [[ $failed -gt 0 ]]; then
  echo "mingw-check: these translation units do not compile against mingw-w64's Windows headers:"
  while read -r status source; do
    [[ $status == FAIL ]] || continue
    log=$logs/$source.log
    # The first error, and the note that follows it (often the other half
    # of a clash, e.g. the previous declaration).
    first=$(awk '/: (fatal )?error: / && !seen { print; seen = 1; next }
                 seen && /: error: / { exit }
                 seen && /: note: / { print; exit }' "$log")
    [[ -n $first ]] || first=$(head -n1 "$log")
    echo "  $source"
    sed 's/^/      /' <<<"$first"
  done <<<"$results"
  echo "mingw-check: $((total - failed)) of $total compile; full logs in $logs/"
  echo "mingw-check: include the header real Windows declares a name in, and pass library strings to Win32"
  echo "             through AsWCHAR / AsChar16 (base/VnWinChar.h); see platform/win32/README.md"
  exit 1
fi
echo "mingw-check: all $total translation units compile with $VN_MINGW_CXX"
