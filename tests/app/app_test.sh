#!/usr/bin/env bash
# One end-to-end case of the test application: app_test.sh APP CASE.
# Exit 0 = passed, 77 = skipped (no Xvfb), anything else = failed.
set -uo pipefail
app=$1
case_name=$2
. "$(dirname "$0")/app_lib.sh"

count_lines() { tr -d '\r' < "$work/$1/Log.txt" | grep -cF -- "$2"; }

# Milliseconds stamp of the first line of $1's log containing $2.
stamp_of() { tr -d '\r' < "$work/$1/Log.txt" | sed -e '1s/^\xEF\xBB\xBF//' | grep -F -m1 -- "$2" | cut -d: -f1; }

case "$case_name" in
  headless.enter_toggles_window_mode)
    # Keys at fixed times may land during start-up (they wait in the typed
    # buffer); the close counts frames, so it always follows the first loop
    # passes however long start-up takes on a loaded machine.
    run_headless run '@300:key space;@600:key enter;120:close'
    [ "$status" -eq 0 ] || fail "exit status $status"
    expect_lines run "フルスクリーンモード用のウインドウを作成します" "ウインドウの作成に成功しました" "ウインドウを表示します" \
      "Vantleライブラリの初期化処理終了" "ChangeWindowMode実行 " "ウインドウモードフラグが立てられました" \
      "ウインドウスタイルをウインドウモード用に変更します... 完了" "ウインドウを閉じようとしています" \
      "ウインドウが破棄されようとしています" "ソフトを終了する準備が整いました" "Alloc memory dump" "Alloc num:0"
    # Space toggles the alpha test only.
    [ "$(count_lines run 'ChangeWindowMode実行')" -eq 1 ] || fail "Space reached ChangeWindowMode"
    ;;
  headless.alpha_test_model)
    # The model beside the application: the alpha test cuts the panel's
    # half-transparent area, everything else stays as it was.
    mkdir -p "$work/run"
    cp "$(dirname "$0")/../../app/assets/AlphaTest.mqo" "$(dirname "$0")/../../app/assets/AlphaTest.png" "$work/run/"
    run_headless run '20:shot on.png;21:key space;30:shot off.png;31:key enter;50:shot window.png;51:key space;60:shot window_on.png;61:close'
    [ "$status" -eq 0 ] || fail "exit status $status"
    for shot in on off window window_on; do [ -f "$work/run/$shot.png" ] || fail "no $shot.png"; done
    differing() { compare -metric AE ${3:+-extract $3} "$work/run/$1.png" "$work/run/$2.png" null: 2>&1 | cut -d' ' -f1; }
    [ "$(differing on off)" -gt 2000 ] || fail "the alpha test changed $(differing on off) pixels"
    [ "$(differing on off 1920x300+0+700)" -eq 0 ] || fail "the alpha test changed the base"
    [ "$(differing window window_on)" -gt 1000 ] || fail "the reloaded model ignores the alpha test"
    [ "$(differing on window_on)" != 0 ] || fail "window mode shows the full-screen frame"
    expect_lines run "ChangeWindowMode実行 " "Direct3D11 のオブジェクト合計数 : 0" "Alloc num:0"
    if tr -d '\r' < "$work/run/Log.txt" | grep -q -e 'Error' -e 'に失敗しました'; then fail "error lines in Log.txt"; fi
    ;;
  headless.second_enter_returns_to_full_screen)
    # Counted in frames, so both Enters come once the loop runs (two Enters
    # drained together would meet the 40 ms duplicate filter).
    run_headless run '20:key enter;60:key enter;100:close'
    [ "$status" -eq 0 ] || fail "exit status $status"
    expect_lines run "ウインドウモードフラグが立てられました" "ウインドウスタイルをウインドウモード用に変更します... 完了" \
      "ウインドウモードフラグが倒されました" "ウインドウスタイルをフルスクリーンモード用に変更します... 完了" \
      "ソフトを終了する準備が整いました"
    ;;
  headless.close_before_the_first_frame)
    run_headless run '0:close'
    [ "$status" -eq 0 ] || fail "exit status $status"
    expect_lines run "Vantleライブラリの初期化処理終了" "ウインドウが破棄されようとしています" \
      "ソフトを終了する準備が整いました" "Alloc memory dump"
    [ "$(count_lines run 'ChangeWindowMode実行')" -eq 0 ] || fail "a frame ran after the close"
    ;;
  headless.close_while_minimised)
    run_headless run '@200:minimize;@500:close'
    [ "$status" -eq 0 ] || fail "exit status $status"
    expect_lines run "ウインドウを閉じようとしています" "ソフトを終了する準備が整いました" "Alloc num:0"
    ;;
  headless.minimised_loop_waits_for_restore)
    # Enter is typed while the loop sits minimised inside PumpMessages: it
    # is read only once the window is restored, 2700 ms after it was shown.
    # (The gaps leave start-up time to finish before the minimise.)
    run_headless run '@1500:minimize;@2000:key enter;@2700:restore;@3100:close'
    [ "$status" -eq 0 ] || fail "exit status $status"
    expect_lines run "ウインドウを表示します" "ChangeWindowMode実行 " "ウインドウモードフラグが立てられました" \
      "ソフトを終了する準備が整いました"
    shown=$(stamp_of run "ウインドウを表示します")
    switched=$(stamp_of run "ChangeWindowMode実行")
    [ $((switched - shown)) -ge 2650 ] || fail "Enter was handled $((switched - shown)) ms after showing, before the restore"
    ;;
  headless.second_copy_is_refused)
    # The refused copy says why on stderr and leaves Log.txt alone: started
    # in the running copy's folder, the first copy's log keeps its lines
    # and goes on taking them; started elsewhere, it writes no Log.txt.
    mkdir -p "$work/run1"
    (cd "$work/run1" && XDG_RUNTIME_DIR="$runtime" VN_DISPLAY=headless VN_HEADLESS_SCRIPT='@3000:close' \
      exec timeout 60 "$app" > stdout.txt 2> stderr.txt) &
    background_pid=$!
    wait_for_line run1 "Vantleライブラリの初期化処理終了" 20 || fail "the first copy did not start"
    for place in run1 run2; do
      mkdir -p "$work/$place"
      (cd "$work/$place" && XDG_RUNTIME_DIR="$runtime" VN_DISPLAY=headless VN_HEADLESS_SCRIPT='@200:close' \
        timeout 60 "$app" > stdout2.txt 2> stderr2.txt)
      status=$?
      [ "$status" -eq 255 ] || fail "second copy in $place: exit status $status, not 255"
      grep -qF "二重起動されています、ソフトを終了します" "$work/$place/stderr2.txt" \
        || fail "second copy in $place: nothing on stderr: $(cat "$work/$place/stderr2.txt")"
    done
    [ ! -e "$work/run2/Log.txt" ] || fail "the refused copy wrote a Log.txt"
    [ "$(count_lines run1 '二重起動されています')" -eq 0 ] || fail "the refused copy wrote into the running copy's log"
    wait_background
    [ "$status" -eq 0 ] || fail "first copy: exit status $status"
    expect_lines run1 "ソフトの二重起動検査... 二重起動はされていませんでした" "Vantleライブラリの初期化処理終了" \
      "ウインドウを閉じようとしています" "ソフトを終了する準備が整いました" "Alloc num:0"
    [ "$(count_lines run1 'Vantleライブラリの初期化処理開始')" -eq 1 ] || fail "the running copy's log was started again"
    ;;
  headless.simultaneous_copies_one_runs)
    # Both copies of each pair start at the same moment: exactly one runs.
    for pair in $(seq 1 50); do
      for side in a b; do
        mkdir -p "$work/$side"
        (cd "$work/$side" && XDG_RUNTIME_DIR="$runtime" VN_DISPLAY=headless VN_HEADLESS_SCRIPT='0:close' \
          exec timeout 60 "$app" > stdout.txt 2> stderr.txt) &
        eval "pid_$side=\$!"
      done
      wait "$pid_a"; status_a=$?
      wait "$pid_b"; status_b=$?
      case "$status_a $status_b" in
        "0 255") refused=b ;;
        "255 0") refused=a ;;
        *) fail "pair $pair: exit statuses $status_a and $status_b" ;;
      esac
      grep -qF "二重起動されています、ソフトを終了します" "$work/$refused/stderr.txt" \
        || fail "pair $pair: the refused copy said nothing on stderr"
    done
    ;;
  headless.lock_folder_fallbacks)
    # The runtime folder is missing and the temporary folder's lock folder
    # belongs to another user: the lock goes to the user's cache folder.
    mkdir -p "$work/tmp/vantle-$(id -u)" "$work/home"
    chown 65534 "$work/tmp/vantle-$(id -u)" 2>/dev/null || chmod 000 "$work/tmp/vantle-$(id -u)"
    mkdir -p "$work/run1" "$work/run2"
    lock_env=(env -u XDG_CACHE_HOME XDG_RUNTIME_DIR="$work/missing" TMPDIR="$work/tmp" HOME="$work/home" VN_DISPLAY=headless)
    (cd "$work/run1" && exec "${lock_env[@]}" VN_HEADLESS_SCRIPT='@3000:close' timeout 60 "$app" > stdout.txt 2> stderr.txt) &
    background_pid=$!
    wait_for_line run1 "Vantleライブラリの初期化処理終了" 20 || fail "the first copy did not start"
    (cd "$work/run2" && "${lock_env[@]}" VN_HEADLESS_SCRIPT='@200:close' timeout 60 "$app" > stdout.txt 2> stderr.txt)
    status=$?
    [ "$status" -eq 255 ] || fail "second copy beside a fallback lock: exit status $status, not 255"
    ls "$work/home/.cache/vantle"/mutex-*.lock > /dev/null 2>&1 || fail "no lock in the user's cache folder"
    [ -z "$(ls -A "$work/tmp/vantle-$(id -u)" 2>/dev/null)" ] || fail "a lock went into another user's folder"
    wait_background
    [ "$status" -eq 0 ] || fail "first copy: exit status $status"
    # No folder of the user's works: the copy runs and says the check is off.
    run_headless_env() { (cd "$work/$1" && env -u XDG_CACHE_HOME XDG_RUNTIME_DIR="$work/missing" TMPDIR="$work/tmp" \
      HOME="$work/nohome" VN_DISPLAY=headless VN_HEADLESS_SCRIPT="$2" timeout 60 "$app" > stdout.txt 2> stderr.txt); status=$?; }
    mkdir -p "$work/run3"
    run_headless_env run3 '@200:close'
    [ "$status" -eq 0 ] || fail "without a lock folder: exit status $status"
    expect_lines run3 "ソフトの二重起動検査... 検査用のロックを作成できないため、他のプロセスの二重起動は検査しません" \
      "ソフトを終了する準備が整いました"
    ;;
  headless.degenerate_desktops_run)
    # Desktops smaller than the screen in either direction: the window is
    # clamped, frames are presented (the frame-numbered items fire) and the
    # copy ends when the script closes it.
    for desktop in 1x1@60 1x2@60 2x1@60 3x1@60 1x720@60 1280x1@60 16384x1@60 1x16384@60; do
      mkdir -p "$work/$desktop"
      (cd "$work/$desktop" && XDG_RUNTIME_DIR="$runtime" VN_DISPLAY=headless VN_HEADLESS_DESKTOP="$desktop" \
        VN_HEADLESS_SCRIPT='2:shot a.png;4:close' timeout 20 "$app" > stdout.txt 2> stderr.txt)
      status=$?
      [ "$status" -eq 0 ] || fail "$desktop: exit status $status"
      [ -s "$work/$desktop/a.png" ] || fail "$desktop: no shot written"
    done
    ;;
  headless.bad_script_is_reported)
    run_headless run '@100:key space;@200:jump'
    [ "$status" -ne 0 ] || fail "an unparsable script ran"
    grep -q "VN_HEADLESS_SCRIPT: position" "$work/run/stderr.txt" || fail "no position on stderr: $(cat "$work/run/stderr.txt")"
    ;;
  x11.keys_and_close)
    start_xvfb
    start_x11_app run
    xdotool key space && sleep 0.2 && xdotool key Return
    wait_for_line run "ウインドウモードフラグが立てられました" 10 || fail "Enter did not switch to window mode"
    sleep 0.3
    xdotool key alt+F4
    wait_background
    [ "$status" -eq 0 ] || fail "exit status $status"
    expect_lines run "フルスクリーンモード用のウインドウを作成します" "ウインドウの作成に成功しました" \
      "ChangeWindowMode実行 " "ウインドウモードフラグが立てられました" "ウインドウを閉じようとしています" \
      "ウインドウが破棄されようとしています" "ソフトを終了する準備が整いました" "Alloc num:0"
    [ "$(count_lines run 'ChangeWindowMode実行')" -eq 1 ] || fail "Space reached ChangeWindowMode"
    ;;
  x11.second_copy_is_refused)
    start_xvfb
    start_x11_app run1
    # Another runtime directory: the X server alone tells of the first copy.
    other="$work/runtime2"
    mkdir -p "$other" "$work/run2"
    (cd "$work/run2" && XDG_RUNTIME_DIR="$other" VN_DISPLAY=x11 timeout 60 "$app" > stdout.txt 2> stderr.txt)
    status=$?
    [ "$status" -eq 255 ] || fail "second copy: exit status $status, not 255"
    grep -qF "二重起動されています、ソフトを終了します" "$work/run2/stderr.txt" || fail "nothing on stderr"
    [ ! -e "$work/run2/Log.txt" ] || fail "the refused copy wrote a Log.txt"
    xdotool key alt+F4
    wait_background
    [ "$status" -eq 0 ] || fail "first copy: exit status $status"
    ;;
  x11.iconified_and_mapped_again)
    start_xvfb
    start_x11_app run
    id=$(window_id)
    [ -n "$id" ] || fail "no window of class Q123987Z"
    xdotool windowunmap "$id"
    sleep 0.5
    xdotool windowmap "$id"
    sleep 0.5
    xdotool key Return
    wait_for_line run "ウインドウモードフラグが立てられました" 10 || fail "Enter after the restore did not arrive"
    sleep 0.3
    xdotool key alt+F4
    wait_background
    [ "$status" -eq 0 ] || fail "exit status $status"
    expect_lines run "ウインドウモードフラグが立てられました" "ソフトを終了する準備が整いました"
    ;;
  *)
    fail "unknown case"
    ;;
esac
echo "passed: $case_name"
