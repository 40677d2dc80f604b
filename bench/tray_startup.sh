#!/usr/bin/env bash
# Time from start to "ready notify" of mossgrove-tray on a private session bus
# with a fake desktop (watcher and notification server), against the floor of
# one `busctl call` (connect, Hello, one round trip). Usage: bench/tray_startup.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-50}
cmake -S . -B build -G Ninja >/dev/null
ninja -C build mossgrove-tray fake_desktop >/dev/null
TRAY=${TRAY:-$PWD/build/mossgrove-tray}
. tests/lib.sh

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

# One tray run: start, wait for its ready line, then end it with "exit".
ready_once() {
  local out=$RUNTIME/bench.out
  mkfifo "$out"
  echo exit | "$TRAY" --game-pid "$GAME" -- true >"$out" &
  read -r _ <"$out"
  wait $! || true
  rm -f "$out"
}


echo "session bus ($RUNS runs each)"
echo "  busctl call:                $(mean_ms busctl --address="$DBUS_SESSION_BUS_ADDRESS" call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus GetId)"
echo "  mossgrove-tray ready + exit: $(mean_ms ready_once)"
