#!/usr/bin/env bash
# mossgrove-tray with real desktop parts: waybar under headless sway as the
# StatusNotifierItem host, and dunst as the notification server.
# Usage: e2e_tray_hosts.sh path/to/mossgrove-tray [screenshot.png]
TRAY=$(realpath "$1")
SHOT=${2:-}
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

start_bus
start_sway hosts "HEADLESS-1 mode 1920x1080 position 0 0 scale 1" || exit 1
start_desktop_hosts || exit 1
screenshot "$RUNTIME/before.png"

# The game, and the tray with its lines on fd TIN and output on fd TOUT.
mkfifo "$RUNTIME/gin" "$RUNTIME/tin" "$RUNTIME/tout"
sh -c 'read line' <"$RUNTIME/gin" &
GAME_PID=$!
track $GAME_PID
start_monitor "type='method_call',interface='com.canonical.dbusmenu'" "type='method_call',member='Notify'" \
  "type='method_return'"
"$TRAY" --game-pid $GAME_PID --title "Keepers of Mossgrove" -- true <"$RUNTIME/tin" >"$RUNTIME/tout" 2>"$RUNTIME/tray.err" &
TRAY_PID=$!
track $TRAY_PID
exec {GIN}>"$RUNTIME/gin" {TIN}>"$RUNTIME/tin" {TOUT}<"$RUNTIME/tout"
expect "ready" "ready notify" "$(wait_line "$TOUT" .)"
SVC=org.kde.StatusNotifierItem-$TRAY_PID-1
if wait_line "$MON" 'member=GetGroupProperties' >/dev/null; then ok "waybar asked for the menu"; else bad "waybar asked for the menu"; fi

# Drawing follows the host's last call by a frame or two.
if n=$(wait_drawn "$RUNTIME/after.png" 200x40+1720+0 200); then ok "icon drawn in the bar ($n pixels)"; else bad "icon drawn in the bar" "$n pixels"; fi
expect "nothing there before" "0" "$(drawn "$RUNTIME/before.png" 200x40+1720+0)"

busctl --address="$DBUS_SESSION_BUS_ADDRESS" call "$SVC" /MenuBar com.canonical.dbusmenu EventGroup 'a(isvu)' 1 3 clicked i 0 0 >/dev/null
expect "a menu click reaches the game" "command open_panel" "$(wait_line "$TOUT" .)"

printf 'tooltip Day 3\nnotify Relic found\tA <rare> relic & a map\n' >&"$TIN"
got=$(wait_line "$MON" 'member=Notify')
if [ -n "$got" ]; then ok "Notify called"; else bad "Notify called"; fi
body=$(wait_line "$MON" 'string "A ')
expect "dunst reads markup: body escaped" '   string "A &lt;rare&gt; relic &amp; a map"' "$body"
if n=$(wait_drawn "$RUNTIME/notified.png" 420x120+1480+60 2000); then ok "notification shown ($n pixels)"; else bad "notification shown" "$n pixels"; fi
[ -n "$SHOT" ] && cp "$RUNTIME/notified.png" "$SHOT"

echo bye >&"$GIN"
wait $GAME_PID
printf 'exit\n' >&"$TIN"
rc=0
wait $TRAY_PID || rc=$?
expect "exit ends the tray" "0" "$rc"
exec {TIN}>&- {TOUT}<&- {GIN}>&- {MON}<&-
stop_sway
finish
