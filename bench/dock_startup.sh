#!/usr/bin/env bash
# Time from start to the band line of mossgrove-dock (input closed, so it
# releases at once), against the floor of a minimal client: `xprop -root` on
# X11 and `wayland-info` on Wayland. Usage: bench/dock_startup.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-50}
cmake -S . -B build -G Ninja >/dev/null
ninja -C build mossgrove-dock x11_probe >/dev/null
DOCK=$PWD/build/mossgrove-dock
. tests/lib.sh


start_xvfb -screen 0 1920x1080x24
openbox --sm-disable >/dev/null 2>&1 &
track $!
build/x11_probe wait-root _NET_SUPPORTING_WM_CHECK _NET_WORKAREA
echo "X11 ($RUNS runs each)"
echo "  xprop -root:         $(mean_ms xprop -root)"
echo "  mossgrove-dock band: $(mean_ms "$DOCK" --edge bottom --thickness 40 --monitor 0,0,1920,1080)"

unset DISPLAY
start_sway bench "HEADLESS-1 mode 1920x1080 position 0 0 scale 1"
export XDG_RUNTIME_DIR=$SWAY_DIR WAYLAND_DISPLAY=wayland-1
unset DISPLAY
# With its input closed the Wayland dock is cancelled before the compositor
# configures it; hold the input open and time to the band line instead.
band_once() {
  local in=$RUNTIME/bench.in out=$RUNTIME/bench.out
  mkfifo "$in" "$out"
  sleep 100 >"$in" &
  local hold=$!
  "$DOCK" --edge bottom --thickness 40 --monitor 0,0,1920,1080 <"$in" >"$out" &
  local pid=$!
  read -r _ <"$out"
  kill "$hold"
  wait "$pid" "$hold" 2>/dev/null || true
  rm -f "$in" "$out"
}
echo "Wayland ($RUNS runs each)"
echo "  wayland-info:        $(mean_ms wayland-info)"
echo "  mossgrove-dock band: $(mean_ms band_once)"
stop_sway
