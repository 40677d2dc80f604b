#!/usr/bin/env bash
# The tray's cost per bus message: a host's flood of GetLayout calls
# (bench/bus_flood.cc) at a running tray, and the CPU time the tray spent on
# them, per call. Release build, or the tray given.
# Usage: bench/bus_flood.sh [calls] [mossgrove-tray]
set -euo pipefail
cd "$(dirname "$0")/.."
CALLS=${1:-20000}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build mossgrove-tray bus_flood fake_desktop >/dev/null
TRAY=$(realpath "${2:-build/mossgrove-tray}")
DESKTOP=$PWD/build/fake_desktop
# shellcheck source=../tests/lib.sh
. tests/lib.sh
start_bus
start_desktop
start_game
start_tray --game-pid "$GAME_PID" -- true
wait_line "$TOUT" . >/dev/null
svc=$(wait_line "$FOUT" '^register ')
cpu() { awk '{ print $14 + $15 }' "/proc/$TRAY_PID/stat"; }
before=$(cpu)
build/bus_flood "${svc#register }" "$CALLS"
after=$(cpu)
awk -v t=$((after - before)) -v n="$CALLS" -v hz="$(getconf CLK_TCK)" \
  'BEGIN { printf "the tray: %.1f us of CPU a call\n", t * 1e6 / hz / n }'
say exit
end_tray
echo bye >&"$GIN"
stop_desktop
finish >/dev/null
