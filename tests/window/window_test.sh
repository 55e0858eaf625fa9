#!/usr/bin/env bash
# The program's window and start-up, driven for real on an X display with xdotool.
#   tests/window/window_test.sh CASE
# Cases: typing_and_submit, startup_missing_temp, startup_unwritable_temp, startup_empty_filter,
# startup_no_display, startup_bad_worker_count, join_server, enter_tapped_while_busy.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

# Where the widgets are in the 420 x 340 window (points at scale 1).
FIELD="210 187"
CONNECT_BUTTON="210 243"
STOP_BUTTON="210 200"

click() { xdotool mousemove --window "$wid" $1 click 1; sleep 0.15; }
type_text() { xdotool type --delay 15 "$1"; sleep 0.2; }
press() { xdotool key "$@"; sleep 0.2; }

# The colour at the middle of the connect button.
connect_fill() {
  import -window "$wid" "$SCRATCH/shot.png"
  convert "$SCRATCH/shot.png" -format "%[pixel:p{${CONNECT_BUTTON% *},${CONNECT_BUTTON#* }}]" info:
}

# Waits until the window has drawn a few frames (it redraws at least every 150 ms).
settle() { sleep 0.4; }

# The program with the scripted network side, its window drawn; its commands go to $out.
open_scripted() {
  start_program "$SCRIPTED" "$SCRATCH/run"
  wid=$(find_window "$pid") || fail "no window"
  settle
  out="$SCRATCH/run/stdout"
}

case_typing_and_submit() {
  open_scripted
  click "$FIELD"
  # Five digits: the button is disabled and Enter does nothing.
  type_text "12345"
  click "$CONNECT_BUTTON"
  click "$FIELD"
  press Return
  sleep 0.4
  [ ! -s "$out" ] || fail "a command with five digits: $(cat "$out")"
  # A seventh digit is dropped; Enter sends the six.
  click "$FIELD"
  press End
  type_text "67"
  press Return
  wait_for_line "$out" "connect 123456" 5 || fail "Enter sent no Connect: $(cat "$out")"
  # The scripted side fails codes starting with 1; the field can be edited again.
  click "$FIELD"
  press ctrl+a BackSpace
  type_text "22-34 56ab"
  # Only six characters enable the button: the click proves the filter left "223456".
  click "$CONNECT_BUTTON"
  wait_for_line "$out" "connect 223456" 5 || fail "the button sent no Connect: $(cat "$out")"
  [ "$(grep -c connect "$out")" = 2 ] || fail "unexpected commands: $(cat "$out")"
  # Without any input the window redraws and shows the sharing screen (its green disc).
  sleep 0.5
  import -window "$wid" "$SCRATCH/sharing.png"
  disc=$(convert "$SCRATCH/sharing.png" -format '%[pixel:p{116,128}]' info:)
  [ "$disc" = "srgb(34,197,94)" ] || fail "no sharing screen without input: $disc"
  # The stop button sends Stop.
  click "$STOP_BUTTON"
  wait_for_line "$out" "^stop$" 5 || fail "no Stop: $(cat "$out")"
  close_window "$wid"
  wait_exit "$pid"
  [ "$exit_code" = 0 ] || fail "exit code $exit_code after closing"
}

# A tap of Enter whose press and release both wait in the queue while the window is busy (a
# loaded machine): the window still sees it.
case_enter_tapped_while_busy() {
  open_scripted
  click "$FIELD"
  type_text "234567"
  settle
  kill -STOP "$pid"
  xdotool key Return
  kill -CONT "$pid"
  wait_for_line "$out" "connect 234567" 5 || fail "the queued Enter sent no Connect: $(cat "$out")"
  close_window "$wid"
  wait_exit "$pid"
  [ "$exit_code" = 0 ] || fail "exit code $exit_code after closing"
}

case_startup_missing_temp() {
  local dir="$SCRATCH/missing/a/b"
  start_program "$PROGRAM" "$SCRATCH/run" TMPDIR="$dir"
  wid=$(find_window "$pid") || fail "no window: $(cat "$SCRATCH/run/stderr")"
  wait_for_line "$dir/Tavik-remote.log" "  INFO helper: === Tavik 원격프로그램 시작 ===" 5 ||
    fail "no start line in the log"
  close_window "$wid"
  wait_exit "$pid"
  [ "$exit_code" = 0 ] || fail "exit code $exit_code after closing"
}

case_startup_unwritable_temp() {
  mkdir -p "$SCRATCH/run"
  echo "not a directory" >"$SCRATCH/plain"
  start_program "$PROGRAM" "$SCRATCH/run" TMPDIR="$SCRATCH/plain/sub"
  wait_exit "$pid" 10
  [ "$exit_code" = 101 ] || fail "exit code $exit_code, expected 101"
  grep -q "Tavik-remote.log" "$SCRATCH/run/stderr" || fail "no report: $(cat "$SCRATCH/run/stderr")"
}

case_startup_empty_filter() {
  local value
  for value in "" ",,,"; do
    rm -rf "$SCRATCH/run"
    start_program "$PROGRAM" "$SCRATCH/run" NORV_LOG="$value"
    wid=$(find_window "$pid") || fail "no window"
    settle
    close_window "$wid"
    wait_exit "$pid"
  [ "$exit_code" = 0 ] || fail "exit code $exit_code after closing"
    [ -f "$SCRATCH/run/Tavik-remote.log" ] || fail "no log file"
    [ ! -s "$SCRATCH/run/Tavik-remote.log" ] ||
      fail "NORV_LOG='$value' wrote: $(cat "$SCRATCH/run/Tavik-remote.log")"
  done
  # The same run with the default filter does write: the check above can fail.
  rm -rf "$SCRATCH/run"
  start_program "$PROGRAM" "$SCRATCH/run"
  wid=$(find_window "$pid") || fail "no window"
  wait_for_line "$SCRATCH/run/Tavik-remote.log" "시작 ===" 5 || fail "no start line by default"
  close_window "$wid"
  wait_exit "$pid"
}

case_startup_no_display() {
  start_program "$PROGRAM" "$SCRATCH/run" DISPLAY=:64999
  wait_exit "$pid" 10
  [ "$exit_code" = 1 ] || fail "exit code $exit_code, expected 1"
  grep -q "^Error: " "$SCRATCH/run/stderr" || fail "no error: $(cat "$SCRATCH/run/stderr")"
  # GLFW's own words reach the log under its own target.
  grep -q " ERROR glfw: " "$SCRATCH/run/Tavik-remote.log" || fail "no GLFW line in the log"
}

case_startup_bad_worker_count() {
  start_program "$PROGRAM" "$SCRATCH/run" NORV_WORKER_THREADS=0
  wid=$(find_window "$pid") || fail "no window"
  wait_for_line "$SCRATCH/run/stderr" "NORV_WORKER_THREADS" 5 || fail "no report on stderr"
  settle
  click "$FIELD"
  type_text "123456"
  [ "$(connect_fill)" = "srgb(10,10,10)" ] || fail "no enabled connect button: $(connect_fill)"
  press Return
  settle
  kill -0 "$pid" || fail "the program ended"
  # The window shows the connecting screen by itself and no state ever replaces it.
  [ "$(connect_fill)" != "srgb(10,10,10)" ] || fail "the connect button is back"
  close_window "$wid"
  wait_exit "$pid"
  [ "$exit_code" = 0 ] || fail "exit code $exit_code after closing"
}

case_join_server() {
  local port_file="$SCRATCH/port" frames="$SCRATCH/frames"
  /usr/bin/python3 "$top/tests/window/join_server.py" "$port_file" "$frames" &
  started_pids="${started_pids:-} $!"
  wait_for_line "$port_file" "[0-9]" 5 || fail "no server"
  start_program "$PROGRAM" "$SCRATCH/run" NORV_SERVER="ws://127.0.0.1:$(cat "$port_file")/ws"
  wid=$(find_window "$pid") || fail "no window"
  settle
  click "$FIELD"
  type_text "098765"
  press Return
  wait_for_line "$frames" '"type":"join"' 10 || fail "no join frame: $(cat "$SCRATCH/run/stderr")"
  grep -q '"code":"098765"' "$frames" || fail "join without the code: $(cat "$frames")"
  close_window "$wid"
  wait_exit "$pid"
  [ "$exit_code" = 0 ] || fail "exit code $exit_code after closing"
}

"case_$1"
echo "ok: $1"
