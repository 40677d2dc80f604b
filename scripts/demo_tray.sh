#!/usr/bin/env bash
# The tray with a small scripted game on a headless Wayland desktop: waybar
# shows the icon and menu, dunst the notifications. Prints the lines the game
# and the tray exchange and saves out/demo-tray.png.
# Usage: scripts/demo_tray.sh path/to/mossgrove-tray
set -euo pipefail
TRAY=$(realpath "$1")
cd "$(dirname "$0")/.."
. tests/lib.sh
unset DISPLAY

start_bus
start_sway traydemo "HEADLESS-1 mode 1920x1080 position 0 0 scale 1"
start_desktop_hosts

# The game: a process the tray follows, and this script speaking for it.
mkfifo "$RUNTIME/game" "$RUNTIME/tin" "$RUNTIME/tout"
sh -c 'read line' <"$RUNTIME/game" &
GAME_PID=$!
track $GAME_PID
disown $GAME_PID  # its end by SIGKILL is the point, not news
"$TRAY" --game-pid $GAME_PID --title "Keepers of Mossgrove" -- true <"$RUNTIME/tin" >"$RUNTIME/tout" 2>"$RUNTIME/tray.err" &
TRAY_PID=$!
track $TRAY_PID
exec {GAME}>"$RUNTIME/game" {TIN}>"$RUNTIME/tin" {TOUT}<"$RUNTIME/tout"
SVC=org.kde.StatusNotifierItem-$TRAY_PID-1

game_says() { printf '  game -> tray: %s\n' "${1//$'\t'/<TAB>}"; printf '%s\n' "$1" >&"$TIN"; }
tray_says() { printf '  tray -> game: %s\n' "$(wait_line "$TOUT" .)"; }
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

echo "mossgrove-tray --game-pid $GAME_PID --title \"Keepers of Mossgrove\" -- true"
tray_says
game_says "heartbeat"
game_says "tooltip Day 3 in the grove"
game_says $'notify Relic found\tA <rare> relic & an old map'
wait_drawn "$RUNTIME/shot.png" 420x120+1480+60 2000 >/dev/null || true
cp "$RUNTIME/shot.png" out/demo-tray.png
echo "  (screenshot with the icon in waybar and dunst's notification: out/demo-tray.png)"
echo "  tooltip now: $(tooltip)"
echo "  menu:"
menu

echo "the user clicks \"Open adventure panel\" in the menu, then the icon itself:"
bus call "$SVC" /MenuBar com.canonical.dbusmenu EventGroup 'a(isvu)' 1 3 clicked i 0 0 >/dev/null
tray_says
bus call "$SVC" /StatusNotifierItem org.kde.StatusNotifierItem Activate ii 0 0
tray_says

echo "the game stops sending heartbeats (10 s)..."
for _ in $(seq 120); do [ "$(tooltip)" != "Day 3 in the grove" ] && break; sleep 0.1; done
echo "  tooltip now: $(tooltip)"
echo "  menu:"
menu

echo "the user clicks \"Quit\":"
bus call "$SVC" /MenuBar com.canonical.dbusmenu EventGroup 'a(isvu)' 1 9 clicked i 0 0 >/dev/null
echo "  (not responding: the tray kills the game at once, without a command line)"
rc=0
wait $TRAY_PID || rc=$?
echo "  tray exit code: $rc"
exec {TIN}>&- {TOUT}<&- {GAME}>&-
stop_sway
