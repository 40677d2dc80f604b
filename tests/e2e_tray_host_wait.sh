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

# The game crashes in a session nobody sees (no host, no system tray, as
# under gamescope): after a grace the tray goes, so that whatever waits for
# the game's children ends; a host that came within it would show the
# stopped icon instead.
game=$GAME_PID game_in=$GIN
start_game
start=$(date +%s%N)
start_tray --wait-for-host --game-pid "$GAME_PID" -- true
expect "nobody to see it: ready, the icon hidden" $'ready notify\nicon hidden' "$(wait_line "$TOUT" . && wait_line "$TOUT" .)"
echo >&"$GIN"  # the game ends without a word
end_tray
took=$((($(date +%s%N) - start) / 1000000))
expect "nobody to see the stopped icon: the tray ends" "exit 0" "$GOT"
if [ "$took" -ge 5000 ] && [ "$took" -lt 30000 ]; then ok "after the grace of 5 s ($took ms)"; else bad "after the grace of 5 s" "$took ms"; fi
GAME_PID=$game GIN=$game_in

# A sandbox's filtering proxy that lets the tray own no item name and talk
# to no notification server: each refusal is told once, and the tray runs
# on; a proxy that lets notifications through still gets them shown.
# through_proxy ARGS...: a proxy with those rules; sets PROXY.
through_proxy() {
  PROXY=$RUNTIME/proxy-$RANDOM.sock
  xdg-dbus-proxy --fd=5 "$DBUS_SESSION_BUS_ADDRESS" "$PROXY" --filter "$@" 5>"$PROXY.ready" 2>"$PROXY.log" &
  track $!
  until_true test -s "$PROXY.ready"
}
start_desktop --watcher org.kde --notifications none  # the first desktop's server still shows them
through_proxy --talk=org.kde.StatusNotifierWatcher --talk=org.freedesktop.Notifications
DBUS_SESSION_BUS_ADDRESS=unix:path=$PROXY start_tray --wait-for-host --report-unavailable --game-pid "$GAME_PID" -- true
expect "no name of its own: ready, no icon" $'ready notify\nicon hidden' "$(wait_line "$TOUT" . && wait_line "$TOUT" .)"
expect "no name of its own: told once" \
  "icon unavailable the session bus refuses the name org.kde.StatusNotifierItem-$TRAY_PID-1: org.freedesktop.DBus.Error.ServiceUnknown" \
  "$(wait_line "$TOUT" .)"
say $'notify Relic found\tbehind the proxy'
expect "no name of its own: the notification goes out" "Relic found|behind the proxy" \
  "$(wait_line "$NOTES_OUT" '^notify ' | cut -d'|' -f4,5)"
say exit
end_tray
expect "no name of its own: ends cleanly" "exit 0" "$GOT"
DBUS_SESSION_BUS_ADDRESS=unix:path=$PROXY start_tray --report-unavailable --game-pid "$GAME_PID" -- true
end_tray
expect "no name and no host to wait for: unsupported" \
  "error unsupported the session bus refuses the name org.kde.StatusNotifierItem-$TRAY_PID-1: org.freedesktop.DBus.Error.ServiceUnknown"$'\nexit 3' "$GOT"

through_proxy --own='org.kde.*' --talk=org.kde.StatusNotifierWatcher
DBUS_SESSION_BUS_ADDRESS=unix:path=$PROXY start_tray --wait-for-host --report-unavailable --game-pid "$GAME_PID" -- true
expect "notifications hidden: ready, the icon shown" $'ready notify\nicon shown' "$(wait_line "$TOUT" . && wait_line "$TOUT" .)"
say $'notify one\tfirst'
say $'notify two\tsecond'
expect "notifications hidden: told once" \
  "notifications unavailable showing a notification: org.freedesktop.DBus.Error.ServiceUnknown" "$(wait_line "$TOUT" .)"
say exit
end_tray
expect "notifications hidden: nothing more, a clean end" "exit 0" "$GOT"
stop_desktop

# A notification server the bus fails to start (an installed daemon that
# dies without a display): no server, told once.
BUS_SERVICES=$RUNTIME/services
mkdir -p "$BUS_SERVICES"
cat >"$BUS_SERVICES/org.freedesktop.Notifications.service" <<'SERVICE'
[D-BUS Service]
Name=org.freedesktop.Notifications
Exec=/bin/sh -c "kill -KILL $$"
SERVICE
start_bus
unset BUS_SERVICES
start_tray --wait-for-host --report-unavailable --game-pid "$GAME_PID" -- true
expect "a server that fails to start: ready" "ready notify" "$(wait_line "$TOUT" .)"
say $'notify one\tfirst'
say $'notify two\tsecond'
told=$(wait_line "$TOUT" "^notifications")
if [[ $told == "notifications unavailable showing a notification: "* ]]; then
  ok "a server that fails to start: told once ($told)"
else
  bad "a server that fails to start: told once" "$told"
fi
say exit
end_tray
expect "a server that fails to start: nothing more, a clean end" "exit 0" "$GOT"
finish
