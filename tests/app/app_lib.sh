# Shared by the end-to-end scripts of the test application (app_test.sh,
# screen_test.sh): sourced after `app` and `case_name` are set, it makes the
# case's own $work (with $runtime and $work/run) and removes it on exit.
# Functions: fail, run_headless, start_x11_app, wait_background,
# expect_lines, wait_for_line, window_id, start_xvfb.
app=$(cd "$(dirname "$app")" && pwd)/$(basename "$app")
work=$(mktemp -d "${TMPDIR:-/tmp}/vn-app-XXXXXX")
runtime="$work/runtime"
mkdir -p "$runtime" "$work/run"
xvfb_pid=""
background_pid=""
keep_screenshots=""  # a directory to copy $work/run/*.png into on exit
cleanup() {
  [ -n "$background_pid" ] && kill "$background_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  if [ -n "$keep_screenshots" ]; then mkdir -p "$keep_screenshots" && cp "$work"/run/*.png "$keep_screenshots"/ 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED ($case_name): $*"
  for log in "$work"/run*/Log.txt; do
    [ -f "$log" ] && { echo "--- $log"; tr -d '\r' < "$log"; }
  done
  exit 1
}

# Runs the application headless in $work/$1 with the script $2; sets $status.
run_headless() {
  local dir="$work/$1"
  mkdir -p "$dir"
  (cd "$dir" && XDG_RUNTIME_DIR="$runtime" VN_DISPLAY=headless VN_HEADLESS_SCRIPT="$2" \
    timeout 60 "$app" > stdout.txt 2> stderr.txt)
  status=$?
}

# Starts the application on the X server in $work/$1 in the background,
# with the runtime directory $2 (default $runtime).
start_x11_app() {
  local dir="$work/$1"
  mkdir -p "$dir"
  (cd "$dir" && XDG_RUNTIME_DIR="${2:-$runtime}" VN_DISPLAY=x11 exec timeout 60 "$app" > stdout.txt 2> stderr.txt) &
  background_pid=$!
  wait_for_line "$1" "Vantleライブラリの初期化処理終了" 20 || fail "the application did not start"
  sleep 0.3  # mapped and focused
}

wait_background() {  # sets status
  wait "$background_pid"
  status=$?
  background_pid=""
}

# The Log.txt lines of $work/$1 (without time stamps and tabs), in order,
# must contain every further argument, each after the previous one.
expect_lines() {
  local log="$work/$1/Log.txt"
  shift
  [ -f "$log" ] || fail "no Log.txt"
  local -a lines
  mapfile -t lines < <(tr -d '\r' < "$log" | sed -e '1s/^\xEF\xBB\xBF//' -e 's/^[0-9]*:\t*//')
  local at=0 needle found i
  for needle in "$@"; do
    found=-1
    for ((i = at; i < ${#lines[@]}; i++)); do
      if [[ "${lines[$i]}" == *"$needle"* ]]; then found=$i; break; fi
    done
    [ "$found" -ge 0 ] || fail "missing or out of order: '$needle'"
    at=$((found + 1))
  done
}

wait_for_line() {  # dir text seconds
  local end=$((SECONDS + $3))
  while [ $SECONDS -lt $end ]; do
    [ -f "$work/$1/Log.txt" ] && tr -d '\r' < "$work/$1/Log.txt" | grep -qF -- "$2" && return 0
    sleep 0.05
  done
  return 1
}

# The test application's main window on the X server.
window_id() { xdotool search --class Q123987Z 2> /dev/null | head -1; }

# An Xvfb of the case's own on a free display; sets xvfb_pid and exports DISPLAY.
start_xvfb() {
  command -v Xvfb > /dev/null || { echo "SKIPPED: Xvfb is not installed"; exit 77; }
  command -v xdotool > /dev/null || fail "xdotool is not installed"
  local number ready="$work/xvfb-ready"
  for attempt in $(seq 0 39); do
    number=$((900 + ($$ + attempt * 17) % 800))
    [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] && continue
    : > "$ready"
    Xvfb ":$number" -screen 0 1920x1080x24 -nolisten tcp -noreset -displayfd 3 3> "$ready" > /dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 150); do
      [ -s "$ready" ] && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    if [ -s "$ready" ]; then export DISPLAY=":$number"; return 0; fi
    kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; xvfb_pid=""
  done
  fail "Xvfb did not start"
}
