#!/usr/bin/env bash
# mossgrove-tray --wait-for-host on a desktop with a notification server but
# no tray host: it runs on, notifications and their clicks work, and it
# registers with a watcher the moment one appears (under either prefix),
# saying "icon shown" and "icon hidden" as hosts come and go.
# Usage: e2e_tray_host_wait.sh path/to/mossgrove-tray path/to/fake_desktop
TRAY=$(realpath "$1")
DESKTOP=$(realpath "$2")
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

start_game
got=$(env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$RUNTIME" "$TRAY" --wait-for-host --game-pid "$GAME_PID" -- true \
  </dev/null; echo "exit $?")
expect "no session bus at all is still unsupported" \
  $'error unsupported no D-Bus session bus: DBUS_SESSION_BUS_ADDRESS is not set and there is no $XDG_RUNTIME_DIR/bus\nexit 3' "$got"
start_bus
start_desktop --watcher none --notifications markup
NOTES_IN=$FIN NOTES_OUT=$FOUT
start_tray --wait-for-host --game-pid "$GAME_PID" -- true
expect "no host: ready" "ready notify" "$(wait_line "$TOUT" .)"
expect "no host: the icon is not shown" "icon hidden" "$(wait_line "$TOUT" .)"
say $'notify Relic found\tin the grove'
expect "no host: the notification goes out" "Relic found|in the grove" \
  "$(wait_line "$NOTES_OUT" '^notify ' | cut -d'|' -f4,5)"
echo "invoke 1 default" >&"$NOTES_IN"
expect "no host: its click reaches the game" "command open_notification" "$(wait_line "$TOUT" .)"

# A host appears, goes, and one under the other prefix comes.
for prefix in org.kde org.freedesktop; do
  start_desktop --watcher "$prefix" --notifications none
  expect "$prefix watcher appears: registered" "register org.kde.StatusNotifierItem-$TRAY_PID-1" \
    "$(wait_line "$FOUT" '^register')"
  expect "$prefix watcher appears: icon shown" "icon shown" "$(wait_line "$TOUT" .)"
  expect "$prefix: the item speaks that prefix" "<interface name=\"$prefix.StatusNotifierItem\">" \
    "$(bus introspect --xml-interface "org.kde.StatusNotifierItem-$TRAY_PID-1" /StatusNotifierItem |
      grep -o "<interface name=\"[a-z.]*StatusNotifierItem\">")"
  bus call "org.kde.StatusNotifierItem-$TRAY_PID-1" /StatusNotifierItem "$prefix.StatusNotifierItem" Activate ii 0 0
  expect "$prefix: activation reaches the game" "command open_panel" "$(wait_line "$TOUT" .)"
  stop_desktop
  expect "$prefix watcher gone: icon hidden" "icon hidden" "$(wait_line "$TOUT" .)"
done
say exit
end_tray
expect "exit: the tray ends cleanly" "exit 0" "$GOT"
finish
