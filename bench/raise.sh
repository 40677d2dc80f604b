#!/usr/bin/env bash
# What bringing the game forward costs: clicks on the icon of a tray with
# --raise-game, the game's window behind another one each time; the wall
# time from the click until the desktop says the game's window has the
# focus, and the tray's CPU time per click (its connection made, the game's
# window asked for, the connection closed). openbox on Xvfb (the window
# looked up among the X clients and asked for as a pager does), or headless
# sway (focused through sway's socket, with weston-flower as the game).
# Release build, or the tray given.
# Usage: bench/raise.sh [clicks] [mossgrove-tray] [openbox|sway]
set -euo pipefail
cd "$(dirname "$0")/.."
CLICKS=${1:-50} ON=${3:-openbox}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build mossgrove-tray fake_desktop x11_probe >/dev/null
TRAY=$(realpath "${2:-build/mossgrove-tray}")
DESKTOP=$PWD/build/fake_desktop
PROBE=$PWD/build/x11_probe
# shellcheck source=../tests/lib.sh
. tests/lib.sh
start_bus
start_desktop --watcher org.kde --notifications none
# Per desktop: GAME_PID (the process whose window is the game's), and
#   cover    the other window focused
#   focused  waits until the game's window has the focus
case $ON in
openbox)
  start_xvfb -screen 0 1280x800x24
  start_openbox
  start_game
  x_window G 100,100,600,400 "$GAME_PID"
  x_window O 300,200,600,400 $$
  # The active window followed by one xprop for the whole run.
  mkfifo "$RUNTIME/active"
  xprop -root -spy _NET_ACTIVE_WINDOW >"$RUNTIME/active" &
  track $!
  exec {ACTIVE}<"$RUNTIME/active"
  cover() { xdotool mousemove 850 450 click 1 && wait_line "$ACTIVE" "# $O(,|\$)" >/dev/null; }
  focused() { wait_line "$ACTIVE" "# $G(,|\$)" >/dev/null; }
  ;;
sway)
  start_sway bench "HEADLESS-1 mode 1280x800 position 0 0 scale 1"
  swaymsg_ 'layout tabbed' >/dev/null
  sway_cmd
  "${SWAY_CMD[@]}" weston-flower >/dev/null 2>&1 &
  GAME_PID=$!
  track "$GAME_PID"
  "${SWAY_CMD[@]}" weston-flower >/dev/null 2>&1 &
  OTHER_PID=$!
  track "$OTHER_PID"
  # Both windows there (swaymsg fails while no window matches).
  focus_on() { swaymsg_ "[pid=$1] focus" >/dev/null 2>&1; }
  until_true focus_on "$OTHER_PID" && until_true focus_on "$GAME_PID"
  mkfifo "$RUNTIME/events"
  swaymsg_ -r -m -t subscribe '["window"]' >"$RUNTIME/events" 2>/dev/null &
  track $!
  exec {EVENTS}<"$RUNTIME/events"
  seen() { wait_line "$EVENTS" "\"change\": ?\"focus\".*\"pid\": ?$1[,}]" >/dev/null; }
  cover() { focus_on "$OTHER_PID" && seen "$OTHER_PID"; }
  focused() { seen "$GAME_PID"; }
  export WAYLAND_DISPLAY=$SWAY_DIR/wayland-1 SWAYSOCK=$SWAY_IPC
  ;;
*) echo "usage: bench/raise.sh [clicks] [mossgrove-tray] [openbox|sway]" >&2; exit 2 ;;
esac
start_tray --raise-game --game-pid "$GAME_PID" -- true
wait_line "$TOUT" . >/dev/null
wait_line "$FOUT" '^register' >/dev/null
svc=org.kde.StatusNotifierItem-$TRAY_PID-1
# The tray's time on a CPU so far, in nanoseconds (finer than the ticks of
# /proc/PID/stat, which a click takes less than).
cpu() { awk '{ print $1 }' "/proc/$TRAY_PID/schedstat"; }
times=()
spent=0
for _ in $(seq "$CLICKS"); do
  cover
  before=$(cpu)
  t0=$(date +%s%N)
  bus call "$svc" /StatusNotifierItem org.kde.StatusNotifierItem Activate ii 0 0
  focused
  times+=($((($(date +%s%N) - t0) / 1000)))
  wait_line "$TOUT" . >/dev/null
  spent=$((spent + $(cpu) - before))
done
printf '%s\n' "${times[@]}" | sort -n | awk -v n="$CLICKS" -v t="$spent" -v on="$ON" \
  '{ v[NR] = $1 } END { printf "%s: click to focus: min %.1f ms, median %.1f ms, max %.1f ms; the tray: %.2f ms of CPU a click\n",
    on, v[1] / 1000, v[int((NR + 1) / 2)] / 1000, v[NR] / 1000, t / 1e6 / n }'
say exit
end_tray
[ "$ON" = sway ] || echo bye >&"$GIN"
stop_desktop
finish >/dev/null
