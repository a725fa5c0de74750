#!/usr/bin/env bash
# One end-to-end case of the test application's screen: screen_test.sh APP CASE.
# The frames it shows are checked pixel by pixel (ImageMagick), the window's
# place on the X server with xwininfo. Exit 0 = passed, 77 = skipped (no
# Xvfb), anything else = failed.
set -uo pipefail
app=$1
case_name=$2
. "$(dirname "$0")/app_lib.sh"
keep_screenshots="${VN_SCREEN_TEST_KEEP:-}"

command -v convert > /dev/null || { echo "SKIPPED: ImageMagick is not installed"; exit 77; }

# The image (or its crop W x H + X + Y) is W x H and every pixel is the colour.
expect_uniform() {  # file width height "r,g,b" [crop]
  local file=$1 width=$2 height=$3 colour=$4 crop=${5:-}
  [ -f "$file" ] || fail "no $file"
  local args=("$file")
  [ -n "$crop" ] && args+=(-crop "$crop" +repage)
  local size histogram
  size=$(convert "${args[@]}" -format "%wx%h" info:-)
  [ "$size" = "${width}x${height}" ] || fail "$(basename "$file")${crop:+ crop $crop} is $size, not ${width}x${height}"
  histogram=$(convert "${args[@]}" -alpha off -format "%c" histogram:info:- | sed 's/^ *//')
  [ "$(printf '%s\n' "$histogram" | wc -l)" -eq 1 ] && [[ "$histogram" == "$((width * height)): ($colour)"* ]] ||
    fail "$(basename "$file")${crop:+ crop $crop} is not uniformly ($colour): $histogram"
}


# "WxH+X+Y" of the window's client area on the screen.
geometry_of() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print w "x" h "+" x "+" y}'
}

case "$case_name" in
  screen.full_screen_then_window_mode)
    # Full screen: the 1280 x 720 screen scaled into the 1920 x 1080 desktop;
    # Enter: the window's 1280 x 720 client area.
    run_headless run '20:shot a.png;21:key enter;40:shot b.png;41:close'
    [ "$status" -eq 0 ] || fail "exit status $status"
    # Below the two text lines (scaled by 1.5 in full screen, blurred a little by the filter).
    expect_uniform "$work/run/a.png" 1920 1020 "64,64,64" 1920x1020+0+60
    expect_uniform "$work/run/b.png" 1280 688 "64,64,64" 1280x688+0+32
    expect_lines run "d3d11.dll の読み込み.... 成功" "dxgi.dll の読み込み.... 成功" "ID3D11Device オブジェクトを取得します.... 成功" \
      "IDXGISwapChain2 を作成します.... " "深度バッファを作成します.... 成功" "Vantleライブラリの初期化処理終了" \
      "ChangeWindowMode実行 " "画面モード変更処理を開始します" "Direct3D11 のオブジェクト合計数 : 0" \
      "d3d11.dll の読み込み.... 成功" "[ウインドウモード 1280x720" "画面モード変更処理は正常に終了しました" \
      "ソフトを終了する準備が整いました" "d3d11.dll の解放 1" "Direct3D11 のオブジェクト合計数 : 0" "Alloc num:0"
    ;;
  screen.text_lines)
    # Window mode shows the screen unscaled: the status line in rows 0-15,
    # the help line in rows 16-31, white, each as wide as its measure (the
    # default face advances 9 pixels per character) and nothing beyond.
    run_headless run '20:key enter;40:shot b.png;41:close'
    [ "$status" -eq 0 ] || fail "exit status $status"
    advance=9
    status_width=$((26 * advance))  # "WindowMode:ON AlphaTest:ON"
    help_width=$((62 * advance))    # the key help line
    for band in "$status_width 0" "$help_width 16"; do
      set -- $band
      white=$(convert "$work/run/b.png" -crop "${1}x16+0+$2" +repage -alpha off -format "%c" histogram:info:- |
        awk '/\(255,255,255\)/ {print $1+0}')
      [ "${white:-0}" -gt 100 ] || fail "only ${white:-0} white pixels in the text row at y=$2"
      expect_uniform "$work/run/b.png" $((1280 - $1)) 16 "64,64,64" "$((1280 - $1))x16+$1+$2"
    done
    expect_uniform "$work/run/b.png" 1280 688 "64,64,64" 1280x688+0+32
    ;;
  screen.x11_window_mode_switch)
    start_xvfb
    command -v xwininfo > /dev/null || fail "xwininfo is not installed"
    start_x11_app run
    sleep 0.2
    id=$(window_id)
    [ -n "$id" ] || fail "no window of class Q123987Z"
    [ "$(geometry_of "$id")" = "1920x1080+0+0" ] || fail "full screen window at $(geometry_of "$id")"
    # The X server shows the frame's bytes as they are: the clear colour.
    import -window root "$work/run/x11-full-screen.png" || fail "no screenshot"
    shown="64,64,64"
    expect_uniform "$work/run/x11-full-screen.png" 1920 1020 "$shown" 1920x1020+0+60

    xdotool key Return
    wait_for_line run "画面モード変更処理は正常に終了しました" 10 || fail "Enter did not switch to window mode"
    sleep 0.5
    # 1296 x 759 with the frame, centred on the 1920 x 1080 screen (no
    # window manager, so no work area beside the screen).
    [ "$(geometry_of "$id")" = "1280x720+320+191" ] || fail "window at $(geometry_of "$id"), not 1280x720+320+191"
    xprop -id "$id" _MOTIF_WM_HINTS | grep -q "_MOTIF_WM_HINTS" || fail "no decoration hints"
    import -window root "$work/run/x11-window.png" || fail "no screenshot"
    expect_uniform "$work/run/x11-window.png" 1280 688 "$shown" 1280x688+320+223

    xdotool key Return
    wait_for_line run "ウインドウスタイルをフルスクリーンモード用に変更します... 完了" 10 || fail "the second Enter did not return"
    sleep 0.5
    [ "$(geometry_of "$id")" = "1920x1080+0+0" ] || fail "back in full screen at $(geometry_of "$id")"
    xdotool key alt+F4
    wait_background
    [ "$status" -eq 0 ] || fail "exit status $status"
    expect_lines run "画面モード変更処理を開始します" "画面モード変更処理は正常に終了しました" "画面モード変更処理を開始します" \
      "画面モード変更処理は正常に終了しました" "ソフトを終了する準備が整いました" "Direct3D11 のオブジェクト合計数 : 0"
    ;;
  *)
    fail "unknown case"
    ;;
esac
echo "passed: $case_name"
