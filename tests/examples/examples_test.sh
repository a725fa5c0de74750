#!/usr/bin/env bash
# Runs an example program headless with a script (or on a private Xvfb with
# xdotool), checks what it printed and the pixels of its screenshots.
# Usage: examples_test.sh EXAMPLES_DIR MODEL_FILE CASE
set -uo pipefail
examples=$1
model=$2
case_name=$3
app="$examples/vantle-sprites"
source "$(dirname "$0")/../app/app_lib.sh"
keep_screenshots="${VN_KEEP_EXAMPLE_SHOTS:-}"

# The colour of one pixel as "r,g,b" (0-255).
pixel() { convert "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:; }
# The mean brightness (0-1) of a rectangle W H X Y.
mean() { convert "$1" -crop "${2}x${3}+${4}+${5}" +repage -colorspace Gray -format '%[fx:mean]' info:; }
# Runs an example headless in $work/run: example, script, arguments.
run_example() {
  local exe=$1 script=$2
  shift 2
  (cd "$work/run" && XDG_RUNTIME_DIR="$runtime" VN_DISPLAY=headless VN_HEADLESS_SCRIPT="$script" \
    timeout 60 "$examples/$exe" "$@" > stdout.txt 2> stderr.txt)
  status=$?
  [ "$status" -eq 0 ] || { cat "$work/run/stderr.txt"; fail "exit status $status"; }
}
printed() { grep -qx -- "$1" "$work/run/stdout.txt" || { cat "$work/run/stdout.txt"; fail "did not print '$1'"; }; }
# The sprite's last place: "X Y".
sprite_at() { grep '^sprite ' "$work/run/stdout.txt" | tail -1 | cut -d' ' -f2-; }
is_orange() { local r g b; IFS=, read -r r g b <<< "$1"; [ "$r" -gt 200 ] && [ "$g" -gt 90 ] && [ "$b" -lt 200 ] && [ "$g" -lt "$r" ]; }

case "$case_name" in
  sprites.headless)
    # The sprite starts at 304 224 and moves 4 pixels a frame while a key is held.
    run_example vantle-sprites "20:shot start.png;21:keydown right;31:keyup right;32:keydown down;37:keyup down;38:mouse 100 120;39:button left down;41:shot held.png;42:button left up;43:wheel 3;44:wheel -1;46:shot end.png;47:close"
    printed "sprite 304 224"
    read -r x y <<< "$(sprite_at)"
    [ $((x - 304)) -ge 36 ] && [ $((x - 304)) -le 44 ] && [ $((x % 4)) -eq 0 ] || fail "the right arrow moved the sprite to x $x"
    [ $((y - 224)) -ge 16 ] && [ $((y - 224)) -le 24 ] || fail "the down arrow moved the sprite to y $y"
    printed "mouse 100 120 buttons 0 wheel 0"
    printed "mouse 100 120 buttons 1 wheel 0"
    printed "mouse 100 120 buttons 0 wheel 0"
    is_orange "$(pixel "$work/run/start.png" 320 240)" || fail "no sprite at the centre of start.png"
    is_orange "$(pixel "$work/run/end.png" $((x + 16)) $((y + 16)))" || fail "no sprite at $x $y in end.png"
    [ "$(pixel "$work/run/held.png" 105 120)" = "255,0,0" ] || fail "the cross at the mouse is not red while held"
    [ "$(pixel "$work/run/end.png" 105 120)" = "255,255,255" ] || fail "the cross at the mouse is not white"
    # Alpha, add and subtract differ on the same background.
    a=$(pixel "$work/run/end.png" 56 416); b=$(pixel "$work/run/end.png" 116 416); c=$(pixel "$work/run/end.png" 176 416)
    [ "$a" != "$b" ] && [ "$b" != "$c" ] && [ "$a" != "$c" ] || fail "blend modes look alike: $a $b $c"
    ;;
  sprites.wheel_notches)
    run_example vantle-sprites "20:wheel 3;25:wheel -1;30:mouse 7 9;35:close"
    printed "mouse 7 9 buttons 0 wheel 2"
    ;;
  sprites.x11)
    start_xvfb
    mkdir -p "$work/run"
    (cd "$work/run" && XDG_RUNTIME_DIR="$runtime" VN_DISPLAY=x11 exec timeout 60 "$examples/vantle-sprites" > stdout.txt 2> stderr.txt) &
    background_pid=$!
    wait_for_line run "Vantleライブラリの初期化処理終了" 20 || fail "the example did not start"
    sleep 0.5
    wid=$(xdotool search --name "Vantle sprites" | head -1)
    [ -n "$wid" ] || fail "no window"
    xdotool keydown Right && sleep 0.5 && xdotool keyup Right
    sleep 0.3
    xdotool mousemove --window "$wid" 100 120 && sleep 0.3
    xdotool mousedown 1 && sleep 0.3 && xdotool mouseup 1 && sleep 0.3
    # Three notches away from the user, then a move that prints them.
    xdotool click --repeat 3 --delay 50 4 && sleep 0.3
    xdotool mousemove --window "$wid" 101 120 && sleep 0.3
    # A held key is what IsKeyDown sees: Escape stays down for a few frames.
    xdotool keydown Escape && sleep 0.2 && xdotool keyup Escape
    wait_background
    cat "$work/run/stdout.txt"
    [ "$status" -eq 0 ] || fail "exit status $status"
    read -r x y <<< "$(sprite_at)"
    [ "$x" -gt 304 ] && [ "$y" -eq 224 ] || fail "the right arrow moved the sprite to $x $y"
    printed "mouse 100 120 buttons 0 wheel 0"
    printed "mouse 100 120 buttons 1 wheel 0"
    printed "mouse 101 120 buttons 0 wheel 3"
    ;;
  sprites.x11_focus_loss)
    # The arrow goes up while another window has the focus: the sprite must
    # stop once the focus is back, though its window never heard the release.
    start_xvfb
    mkdir -p "$work/run"
    (cd "$work/run" && XDG_RUNTIME_DIR="$runtime" VN_DISPLAY=x11 exec timeout 60 "$examples/vantle-sprites" > stdout.txt 2> stderr.txt) &
    background_pid=$!
    wait_for_line run "Vantleライブラリの初期化処理終了" 20 || fail "the example did not start"
    sleep 0.5
    wid=$(xdotool search --name "Vantle sprites" | head -1)
    root=$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')
    [ -n "$wid" ] && [ -n "$root" ] || fail "no window"
    xdotool keydown Right && sleep 0.3
    # The pointer leaves first: with the focus on the root window, keys go to
    # the window under the pointer.
    xdotool mousemove 5 5 && xdotool windowfocus "$root" && sleep 0.3
    xdotool keyup Right && sleep 0.2
    xdotool windowfocus "$wid" && sleep 0.5
    read -r x1 y1 <<< "$(sprite_at)"
    sleep 0.5
    read -r x2 y2 <<< "$(sprite_at)"
    xdotool keydown Escape && sleep 0.2 && xdotool keyup Escape
    wait_background
    [ "$x1" -gt 304 ] || fail "the right arrow did not move the sprite ($x1)"
    [ "$x1" = "$x2" ] || fail "the sprite kept moving after the focus came back ($x1 -> $x2)"
    ;;
  text.headless)
    run_example vantle-text "70:shot text.png;71:close"
    # The Japanese lines and the heading are drawn; the bottom right stays background.
    for area in "500 70 40 110" "500 70 70 20"; do
      m=$(mean "$work/run/text.png" $area)
      awk "BEGIN{exit !($m > 0.12)}" || fail "little text in $area (mean $m)"
    done
    m=$(mean "$work/run/text.png" 100 40 520 430)
    awk "BEGIN{exit !($m < 0.1)}" || fail "the empty corner is not background (mean $m)"
    ;;
  viewer.headless)
    run_example vantle-viewer "20:shot front.png;21:mouse 400 300;22:button left down;23:mouse 450 300;24:mouse 500 300;26:button left up;30:shot turned.png;31:key space;35:shot alpha-off.png;36:close" "$model"
    printed "orbit yaw -1.00 pitch 0.10"
    printed "alpha test off"
    cmp -s "$work/run/front.png" "$work/run/turned.png" && fail "the orbit did not change the picture"
    cmp -s "$work/run/turned.png" "$work/run/alpha-off.png" && fail "Space did not change the picture"
    m=$(mean "$work/run/front.png" 960 540 0 0)
    awk "BEGIN{exit !($m > 0.2)}" || fail "the model is not drawn (mean $m)"
    ;;
  *)
    fail "unknown case"
    ;;
esac
echo "PASSED ($case_name)"
