#!/usr/bin/env bash
# Whole-process start-up of both programs beside the floors of minimal
# clients, in one run, as min/median/max and the ratio of the medians; the
# memory of each program while it holds; and the glibc versions the binaries
# need. Release build with the default link options, or the programs in a
# directory (the release archive's bin/, built against Debian 11's C library
# with libxcb linked in).
#   X11 dock:     time to its band line   vs  bench/floor_xcb_strut.c (the same strut, in C)
#   Wayland dock: time to its band line   vs  wayland-info (connect, registry, round trips)
#   tray:         time to "ready notify"  vs  dbus-send ... NameHasOwner (connect, Hello, one call)
# Usage: bench/startup.sh [runs] [programs-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-40}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build mossgrove-dock mossgrove-tray floor_xcb_strut x11_probe fake_desktop >/dev/null
BIN=$(realpath "${2:-build}")
DOCK=$BIN/mossgrove-dock
TRAY=$BIN/mossgrove-tray
MEASURE=$PWD/bench/measure.py
PROBE=$PWD/build/x11_probe
# shellcheck source=../tests/lib.sh
. tests/lib.sh

# row NAME GOAL OURS... vs FLOOR...: one comparison (each side: line|exit CMD...).
row() {
  local name=$1 goal=$2
  shift 2
  local out
  out=$("$MEASURE" "$RUNS" "$@")
  read -r omin omed omax rss pss <<<"$(sed -n 1p <<<"$out")"
  read -r fmin fmed fmax _ _ <<<"$(sed -n 2p <<<"$out")"
  printf '%-13s ours %6s %6s %6s ms   floor %6s %6s %6s ms   ratio %s (goal %s)   holding: RSS %s KiB, PSS %s KiB\n' \
    "$name" "$omin" "$omed" "$omax" "$fmin" "$fmed" "$fmax" "$(awk -v a="$omed" -v b="$fmed" 'BEGIN{printf "%.2f", a/b}')" \
    "$goal" "$rss" "$pss"
}

echo "$RUNS runs each; min median max"
start_xvfb -screen 0 1920x1080x24
start_openbox
row "X11 dock" "1.2" line "$DOCK" --edge bottom --thickness 40 --monitor 0,0,1920,1080 vs line build/floor_xcb_strut 40
stop "$XVFB_PID"
unset DISPLAY

start_sway bench "HEADLESS-1 mode 1920x1080 position 0 0 scale 1"
(
  export XDG_RUNTIME_DIR=$SWAY_DIR WAYLAND_DISPLAY=wayland-1
  row "Wayland dock" "1.1" line "$DOCK" --edge bottom --thickness 40 --monitor 0,0,1920,1080 vs exit wayland-info
)
stop_sway

start_bus
mkfifo "$RUNTIME/fin" "$RUNTIME/fout"
sleep 100000 >"$RUNTIME/fin" &
track $!
build/fake_desktop <"$RUNTIME/fin" >"$RUNTIME/fout" &
track $!
exec {FOUT}<"$RUNTIME/fout"
wait_line "$FOUT" '^ready$' >/dev/null
sleep 100000 &
GAME=$!
track $GAME
row "tray" "1.0" line "$TRAY" --game-pid "$GAME" -- true vs \
  exit dbus-send --session --dest=org.freedesktop.DBus --type=method_call --print-reply /org/freedesktop/DBus \
  org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher

echo "memory goals: RSS at most 2.5 MB for the dock; RSS 2.8 MB, PSS 1.2 MB for the tray"
for b in "$DOCK" "$TRAY"; do
  printf '%s needs %s; libraries: %s\n' "$(basename "$b")" \
    "$(objdump -T "$b" | grep -o 'GLIBC_[0-9.]*' | sort -uV | tail -1)" \
    "$(objdump -p "$b" | awk '/NEEDED/{printf "%s ", $2}')"
done
