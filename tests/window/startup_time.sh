#!/usr/bin/env bash
# Prints the time from starting the program to its first drawn frame, for several runs.
# The program logs that moment (at debug level); the figure is the log line's time stamp
# minus the moment just before the program was started.
#   tests/window/startup_time.sh [RUNS]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
runs=${1:-10}
for i in $(seq 1 "$runs"); do
  dir="$SCRATCH/run$i"
  mkdir -p "$dir"
  before=$(date -u +%s.%N)
  start_program "$PROGRAM" "$dir" NORV_LOG=helper=debug
  wait_for_line "$dir/Tavik-remote.log" "첫 화면을 그렸습니다" 10 || fail "no first frame"
  wid=$(find_window "$pid")
  close_window "$wid"
  wait_exit "$pid"
  stamp=$(grep "첫 화면을 그렸습니다" "$dir/Tavik-remote.log" | cut -d' ' -f1)
  python3 - "$before" "$stamp" <<'PY'
import datetime, sys
before = float(sys.argv[1])
stamp = datetime.datetime.strptime(sys.argv[2], "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
print(f"first frame after {(stamp.timestamp() - before) * 1000:.0f} ms")
PY
done
