#!/usr/bin/env bash
# What bringing the game forward on X11 costs: clicks on the icon of a
# tray with --raise-game (openbox on Xvfb, the game's window behind another
# one each time), the wall time from the click until the window manager
# says the game's window is active, and the tray's CPU time per click (its
# X connection made, the window looked up, the request sent, the
# connection closed). Release build, or the tray given.
# Usage: bench/raise.sh [clicks] [mossgrove-tray]
set -euo pipefail
cd "$(dirname "$0")/.."
CLICKS=${1:-50}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build mossgrove-tray fake_desktop x11_probe >/dev/null
TRAY=$(realpath "${2:-build/mossgrove-tray}")
DESKTOP=$PWD/build/fake_desktop
PROBE=$PWD/build/x11_probe
# shellcheck source=../tests/lib.sh
. tests/lib.sh
start_bus
start_desktop --watcher org.kde --notifications none
start_xvfb -screen 0 1280x800x24
start_openbox
start_game
x_window G 100,100,600,400 "$GAME_PID"
x_window O 300,200,600,400 $$
start_tray --raise-game --game-pid "$GAME_PID" -- true
wait_line "$TOUT" . >/dev/null
wait_line "$FOUT" '^register' >/dev/null
say heartbeat
svc=org.kde.StatusNotifierItem-$TRAY_PID-1
cpu() { awk '{ print $14 + $15 }' "/proc/$TRAY_PID/stat"; }
# The active window followed by one xprop for the whole run.
mkfifo "$RUNTIME/active"
xprop -root -spy _NET_ACTIVE_WINDOW >"$RUNTIME/active" &
track $!
exec {ACTIVE}<"$RUNTIME/active"
active() { wait_line "$ACTIVE" "# $1(,|\$)" >/dev/null; }
times=()
ticks=0
for _ in $(seq "$CLICKS"); do
  xdotool mousemove 850 450 click 1
  active "$O"
  before=$(cpu)
  t0=$(date +%s%N)
  bus call "$svc" /StatusNotifierItem org.kde.StatusNotifierItem Activate ii 0 0
  active "$G"
  times+=($((($(date +%s%N) - t0) / 1000)))
  wait_line "$TOUT" . >/dev/null
  ticks=$((ticks + $(cpu) - before))
done
printf '%s\n' "${times[@]}" | sort -n | awk -v n="$CLICKS" -v t="$ticks" -v hz="$(getconf CLK_TCK)" \
  '{ v[NR] = $1 } END { printf "click to active: min %.1f ms, median %.1f ms, max %.1f ms; the tray: %.2f ms of CPU a click\n",
    v[1] / 1000, v[int((NR + 1) / 2)] / 1000, v[NR] / 1000, t * 1000 / hz / n }'
say exit
end_tray
echo bye >&"$GIN"
stop_desktop
finish >/dev/null
