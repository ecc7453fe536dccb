#!/usr/bin/env bash
# The window under a real X server: when its native window is destroyed from outside (xdotool
# windowclose, a session manager), during a calculation, the program ends with exit code 0.
# Usage: window-destroyed.sh PROGRAM   (exit 77, skipped, without Xvfb or xdotool)
set -u
program=$1
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
  echo "Xvfb or xdotool missing: tools/setup.sh test installs them"
  exit 77
fi
work=$(mktemp -d)
demo=""
cleanup() {
  [ -n "$demo" ] && kill "$demo" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# A free display: the server writes its number to descriptor 3.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -1 "$work/display")"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
# Under LeakSanitizer: what the system libraries of a real display keep is not the program's.
export LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan-system.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

"$program" 2>"$work/stderr" &
demo=$!
wid=$(timeout 30 xdotool search --sync --pid "$demo" | head -1)
[ -n "$wid" ] || { echo "the window did not appear"; exit 1; }
# A calculation of the most iterations: End on the iterations track bar, then Calc.
xdotool mousemove --window "$wid" 112 128 click 1 key End
xdotool mousemove --window "$wid" 165 308 click 1
xdotool windowclose "$wid"
for _ in $(seq 200); do kill -0 "$demo" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$demo" 2>/dev/null; then
  echo "still running 20 s after its window was destroyed"
  exit 1
fi
wait "$demo"
rc=$?
demo=""
if [ "$rc" -ne 0 ]; then
  echo "exit code $rc"
  cat "$work/stderr"
  exit 1
fi
echo "ended with exit code 0 once its window was destroyed"
