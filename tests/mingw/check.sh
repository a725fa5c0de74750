#!/usr/bin/env bash
# The mingw-w64 compile check and the stand-in headers' layout.
#  - scripts/mingw-check.sh passes real Win32 code and fails each translation
#    unit only the stand-ins used to accept, naming the file and its first error;
#  - the stand-ins (host compiler) accept the same real code and reject a name
#    used without the header real Windows declares it in;
#  - the host's headers answer only for the portable libraries mingw-w64 lacks.
# Usage: check.sh BUILD HOST_CXX
set -uo pipefail
build=$1 host_cxx=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
fixtures=$here/fixtures
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# ---- mingw-w64 against its own headers ----------------------------------------
run() { VN_MINGW_JOBS=3 VN_MINGW_LOGS=$logs/mingw "$root/scripts/mingw-check.sh" "$build" "$@" 2>&1; }

# Real Win32 code, and the image libraries next to windows.h.
passing=(WideStrings.cpp ImageLibraries.cpp)
out=$(run "${passing[@]/#/$fixtures/}"); rc=$?
[[ $rc -eq 0 ]] || fail "mingw: real Windows code rejected (rc $rc): $out"

# fixture | the first error the report must show for it
cases=(
  "Char16ToWin32.cpp|Char16ToWin32.cpp:4:[0-9]+: error: invalid conversion from .const char16_t\*. to .LPCWSTR."
  "MissingWindowsx.cpp|MissingWindowsx.cpp:4:[0-9]+: error: .GET_X_LPARAM. was not declared"
  "RtlGetVersionFromWindowsH.cpp|RtlGetVersionFromWindowsH.cpp:4:[0-9]+: error: .RtlGetVersion. was not declared"
  "LinuxHeader.cpp|LinuxHeader.cpp:2:[0-9]+: fatal error: sys/mman.h: No such file"
)
sources=("${passing[@]/#/$fixtures/}")
for c in "${cases[@]}"; do sources+=("$fixtures/${c%%|*}"); done
out=$(run "${sources[@]}"); rc=$?
echo "$out"
[[ $rc -eq 1 ]] || fail "mingw: the check passed stand-in-only code (rc $rc)"
shown=${fixtures#"$root"/}  # the report names files from the repository root
for c in "${cases[@]}"; do
  file=${c%%|*} error=${c#*|}
  grep -qx "  $shown/$file" <<<"$out" || fail "mingw: $file not named"
  grep -qE "^      $shown/$error" <<<"$out" || fail "mingw: $file: first error not shown"
done
for file in "${passing[@]}"; do
  grep -q "$file" <<<"$out" && fail "mingw: $file is listed among the failures"
done
grep -q "mingw-check: ${#passing[@]} of ${#sources[@]} compile" <<<"$out" || fail "mingw: count missing"

# ---- the stand-ins, with the host compiler --------------------------------------
host() {
  "$host_cxx" -std=c++20 -fsyntax-only "$@" -I"$root/include" -I"$root/library" \
    -I"$root/platform/win32/include" -I"$root/platform/d3d11/include" >"$logs/host.log" 2>&1
}
# fixture | extra flags | expected (pass or fail)
host_cases=(
  "WideStrings.cpp|-DUNICODE|pass"
  "MissingWindowsx.cpp|-DUNICODE|fail"
  "RtlGetVersionFromWindowsH.cpp|-DUNICODE|fail"
  "CursorWithoutUnicode.cpp||fail"
  "CursorWithoutUnicode.cpp|-DUNICODE|pass"
)
for c in "${host_cases[@]}"; do
  IFS='|' read -r file flags expected <<<"$c"
  # shellcheck disable=SC2086
  if host $flags "$fixtures/$file"; then got=pass; else got=fail; fi
  [[ $got == "$expected" ]] || fail "stand-ins: $file ${flags:-(no UNICODE)}: expected $expected, got $got: $(head -n3 "$logs/host.log")"
done

[[ $failures -eq 0 ]] && echo "mingw check and stand-in layout: all cases hold"
exit $((failures > 0))
