# Shared by the app tests: an Xvfb of the test's own on a free display.
# Needs $work and a fail function; sets xvfb_pid and exports DISPLAY.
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
