#!/usr/bin/env bash
# Takes pictures of every screen of the window, driving the program (built with its scripted
# network side) as a person would:
#   tests/window/screenshots.sh [OUTPUT_DIR]     (default: ./window-screenshots)
# Writes idle.png, failed.png, failed-new-glyphs.png, failed-long.png, failed-hostile.png,
# sharing.png, ended.png and connecting.png.
# Uses $DISPLAY when set, else a private Xvfb.
set -euo pipefail
out=$(realpath -m "${1:-window-screenshots}")
source "$(dirname "$0")/lib.sh"
mkdir -p "$out"

shoot() { sleep 0.5; import -window "$wid" "$out/$1.png"; echo "$out/$1.png"; }
click() { xdotool mousemove --window "$wid" $1 click 1; sleep 0.15; }
enter_code() { click "210 187"; xdotool key ctrl+a BackSpace; xdotool type --delay 15 "$1"; xdotool key Return; }

start_program "$SCRIPTED" "$SCRATCH/one"
wid=$(find_window "$pid") || fail "no window"
shoot idle
enter_code 111111
shoot failed
enter_code 444444
shoot failed-new-glyphs
enter_code 555555
shoot failed-long
enter_code 666666
shoot failed-hostile
enter_code 222222
shoot sharing
click "210 200"
shoot ended
close_window "$wid"
wait_exit "$pid"

start_program "$SCRIPTED" "$SCRATCH/two"
wid=$(find_window "$pid") || fail "no window"
enter_code 333333
shoot connecting
close_window "$wid"
wait_exit "$pid"
