# Shared by the window scripts: the program's path, a display, and ways to drive the window.
# Source it; it sets $PROGRAM, $SCRATCH and makes sure $DISPLAY names a running X server.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${NORV_BUILD_DIR:-$top/build}
PROGRAM=${PROGRAM:-$build/helper/src/main/tavik-remote}
SCRIPTED=${SCRIPTED:-$build/helper/src/main/tests/tavik-remote-scripted}
SCRATCH=$(mktemp -d /tmp/norv-window.XXXXXX)
own_xvfb=
cleanup() {
  local pid
  for pid in ${started_pids:-}; do kill "$pid" 2>/dev/null || true; done
  [ -n "$own_xvfb" ] && kill "$own_xvfb" 2>/dev/null || true
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  n=$(( 500 + RANDOM % 400 ))
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$(( n + 1 )); done
  Xvfb ":$n" -screen 0 1280x800x24 -noreset -nolisten tcp >"$SCRATCH/xvfb.log" 2>&1 &
  own_xvfb=$!
  for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
  export DISPLAY=":$n"
fi

# start_program BINARY LOGDIR [ENV=VALUE...]: starts it in the background; sets $pid.
start_program() {
  local binary=$1 dir=$2
  shift 2
  mkdir -p "$dir"
  env TMPDIR="$dir" "$@" "$binary" >"$dir/stdout" 2>"$dir/stderr" &
  pid=$!
  started_pids="${started_pids:-} $pid"
}

# find_window PID: waits (up to 10 s) for the program's window; prints its id.
find_window() {
  local wid
  for _ in $(seq 1 200); do
    wid=$(xdotool search --pid "$1" --name "Tavik" 2>/dev/null | head -1 || true)
    if [ -n "$wid" ]; then
      echo "$wid"
      return 0
    fi
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# close_window WID: asks the window to close as a window manager would (WM_DELETE_WINDOW).
close_window() {
  /usr/bin/python3 "$top/tests/window/close_window.py" "$1"
}

# wait_exit PID [SECONDS]: waits for the process to end; sets $exit_code ("timeout" if it
# does not end in time).
wait_exit() {
  local limit=$(( ${2:-10} * 20 ))
  exit_code=timeout
  for _ in $(seq 1 "$limit"); do
    if ! kill -0 "$1" 2>/dev/null; then
      exit_code=0
      wait "$1" || exit_code=$?
      return 0
    fi
    sleep 0.05
  done
}

# wait_for_line FILE PATTERN [SECONDS]: waits for a line matching PATTERN in FILE.
wait_for_line() {
  local limit=$(( ${3:-10} * 20 ))
  for _ in $(seq 1 "$limit"); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
