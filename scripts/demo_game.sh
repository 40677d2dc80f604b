#!/usr/bin/env bash
# The SDL2 example game on a headless Wayland desktop, driving both helpers
# through the client library: waybar shows the tray icon and menu, dunst the
# notification, the band lies along the bottom of the game's output. Prints
# the game's event lines and the tray's menu as the game stalls, and saves
# out/demo-game.png.
# Usage: scripts/demo_game.sh path/to/example_sdl2 (beside the helpers)
set -euo pipefail
GAME=$(realpath "$1")
cd "$(dirname "$0")/.."
# shellcheck source=../tests/lib.sh
. tests/lib.sh
unset DISPLAY

start_bus
start_sway gamedemo "HEADLESS-1 mode 1920x1080 position 0 0 scale 1"
start_desktop_hosts

mkfifo "$RUNTIME/gout"
sway_cmd
"${SWAY_CMD[@]}" env MOSSGROVE_HELPERS_DIR="$(dirname "$GAME")" ASAN_OPTIONS=detect_leaks=0 \
  "$GAME" --stall 12 >"$RUNTIME/gout" 2>"$RUNTIME/game.err" &
GAME_PID=$!
track $GAME_PID
exec {GOUT}<"$RUNTIME/gout"
echo "example_sdl2 --stall 12 (no heartbeats for 12 s once the tray is ready, as in a long level load)"
# game_says ERE: prints the game's lines up to the first that matches.
game_says() {
  local line
  while IFS= read -r -t 30 -u "$GOUT" line; do
    printf '  game: %s\n' "$line"
    [[ $line =~ $1 ]] && return 0
  done
  return 1
}
game_says '^event tray ready'
TRAY_PID=$(pgrep -P $GAME_PID -x mossgrove-tray)
SVC=org.kde.StatusNotifierItem-$TRAY_PID-1
bus() { busctl --address="$DBUS_SESSION_BUS_ADDRESS" "$@"; }
menu() {
  bus --json=short call "$SVC" /MenuBar com.canonical.dbusmenu GetLayout iias 0 -- -1 0 | python3 -c '
import json, sys
rev, (root, props, children) = json.load(sys.stdin)["data"]
for c in children:
    i, p, _ = c["data"]
    if "type" in p: print("    ----"); continue
    print("    %2d %-22s %s" % (i, p["label"]["data"], "" if p["enabled"]["data"] else "(disabled)"))'
}
tooltip() { bus get-property "$SVC" /StatusNotifierItem org.kde.StatusNotifierItem ToolTip | cut -d'"' -f4; }
game_says '^event dock band'
DOCK_PID=$(pgrep -P $GAME_PID -x mossgrove-dock)
wait_drawn "$RUNTIME/shot.png" 420x120+1480+60 2000 >/dev/null || true
mkdir -p out
cp "$RUNTIME/shot.png" out/demo-game.png
echo "  (screenshot with the game, the band, the icon in waybar and dunst's notification: out/demo-game.png)"

echo "the user clicks \"Settings\" and \"Hide strip\" in the menu:"
bus call "$SVC" /MenuBar com.canonical.dbusmenu Event isvu 4 clicked i 0 0 >/dev/null
game_says '^event command'
bus call "$SVC" /MenuBar com.canonical.dbusmenu Event isvu 5 clicked i 0 0 >/dev/null
game_says '^event command'

echo "the game loads a level and sends no heartbeats..."
for _ in $(seq 150); do [[ $(tooltip) == *"not responding"* ]] && break; sleep 0.1; done
echo "  tooltip now: $(tooltip)"
echo "  menu:"
menu
echo "...and comes back:"
for _ in $(seq 150); do [[ $(tooltip) == Level*[0-9] ]] && break; sleep 0.1; done
echo "  tooltip now: $(tooltip)"
echo "  menu:"
menu

echo "the tray is killed; the library restarts it:"
kill -9 "$TRAY_PID"
game_says '^event tray ready'
TRAY_PID=$(pgrep -P $GAME_PID -x mossgrove-tray)
SVC=org.kde.StatusNotifierItem-$TRAY_PID-1

echo "the user clicks \"Quit\"; the game stops both helpers and ends:"
bus call "$SVC" /MenuBar com.canonical.dbusmenu Event isvu 9 clicked i 0 0 >/dev/null
game_says '^event command quit'
rc=0
wait $GAME_PID || rc=$?
# The game's own helpers, by process id: a name count would see other games'.
left=0
for pid in "$TRAY_PID" "$DOCK_PID"; do
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && left=$((left + 1))
done
echo "  game exit code: $rc; helpers left: $left"
exec {GOUT}<&-
stop_sway
