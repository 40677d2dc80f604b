#!/usr/bin/env bash
# One notification server's row of the compatibility matrix: mossgrove-tray's
# notifications shown by the server on a private session bus (mako under
# headless sway, the others on Xvfb), and the server's default action coming
# back to the game.
# Usage: notify.sh OUT SERVER path/to/mossgrove-tray
COMPAT_OUT=$1 COMPONENT=$2
TRAY=$(realpath "$3")
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
unset WAYLAND_DISPLAY
COLUMNS_NOTIFY=(shown icon action)

start_bus
start_monitor "type='signal',member='NameOwnerChanged'" "type='method_call',member='Notify'"
case $COMPONENT in
dunst) pkg=dunst server=(dunst) ;;
mako) pkg=mako-notifier server=(mako) ;;
xfce4-notifyd) pkg=xfce4-notifyd server=("${IN_ROOT[@]}" /usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd) ;;
notification-daemon) pkg=notification-daemon server=(/usr/lib/notification-daemon/notification-daemon --replace) ;;
lxqt-notificationd) pkg=lxqt-notificationd server=(lxqt-notificationd) ;;
*) echo "unknown notification server $COMPONENT" >&2; exit 2 ;;
esac

if [ "$COMPONENT" = mako ]; then
  start_sway mako "HEADLESS-1 mode 1280x800 position 0 0 scale 1" || exit 1
  chmod 711 "$RUNTIME" "$BUS_DIR"
  as_sway "${server[@]}" >"$RUNTIME/server.log" 2>&1 &
  snap() { screenshot "$1"; }
  click() { as_sway makoctl invoke; }
else
  start_xvfb -screen 0 1280x800x24
  xsetroot -solid '#202020'
  NO_AT_BRIDGE=1 "${server[@]}" >"$RUNTIME/server.log" 2>&1 &
  snap() { import -window root "$1"; }
  case $COMPONENT in
  dunst) click() { dunstctl action 0; } ;;
  *) click() { xdotool mousemove "$1" "$2" click 1; } ;;
  esac
fi
track $!
wait_line "$MON" 'string "org.freedesktop.Notifications"' >/dev/null ||
  { bad "$COMPONENT did not start" "$(tail -3 "$RUNTIME/server.log")"; end_row notify "$(version $pkg)" "${COLUMNS_NOTIFY[@]}"; exit; }
# The tray also needs a watcher; the standalone one has no icons to draw.
status-notifier-watcher >"$RUNTIME/watcher.log" 2>&1 &
track $!
wait_line "$MON" 'string "org.kde.StatusNotifierWatcher"' >/dev/null || bad "status-notifier-watcher did not start"
snap "$RUNTIME/before.png"
caps=$(bus call org.freedesktop.Notifications /org/freedesktop/Notifications org.freedesktop.Notifications GetCapabilities)

start_game
start_tray --game-pid "$GAME_PID" --title "Keepers of Mossgrove" -- true
expect "$COMPONENT: ready" "ready notify" "$(wait_line "$TOUT" .)"
say $'notify Relic found\tA <rare> relic & a map'
wait_line "$MON" 'member=Notify' >/dev/null
body=$(wait_line "$MON" 'string "A ')

# changed SHOT: the box (WxH+X+Y) where the screen now differs from before.
changed() {
  convert "$RUNTIME/before.png" "$1" -compose difference -composite -threshold 5% -format '%@' info: 2>/dev/null
}
# popup BOX: whether the change is as wide as a popup.
popup() { [[ $1 =~ ^([0-9]+)x[0-9]+\+[0-9]+\+[0-9]+$ ]] && [ "${BASH_REMATCH[1]}" -gt 100 ]; }
# The popup has no event to wait on: screenshots until it is there.
for _ in $(seq 100); do
  snap "$RUNTIME/shown.png"
  box=$(changed "$RUNTIME/shown.png")
  popup "$box" && break
  sleep 0.1
done
# Drawing may still be under way: a second picture once the box holds.
sleep 0.5
snap "$RUNTIME/shown.png"
box=$(changed "$RUNTIME/shown.png")
convert "$RUNTIME/shown.png" -crop "$box" +repage "$COMPAT_OUT/shots/$ROW.png" 2>/dev/null
if popup "$box"; then
  # The body goes out escaped to servers that read markup, as it is to the rest.
  want='A <rare> relic & a map'
  grep -q body-markup <<<"$caps" && want='A &lt;rare&gt; relic &amp; a map'
  [ "$body" = "   string \"$want\"" ] && cell shown pass "$box, body $body" || cell shown fail "body sent: $body" "want: $want"
else
  cell shown fail "nothing drawn: $box"
fi
# green SHOT: how many pixels of the icon's hill the popup's box holds.
green() { convert "$1" -crop "$box" +repage -fuzz 6% "${HILL_ONLY[@]}" -format '%[fx:int(mean*w*h)]' info: 2>/dev/null; }
n=$(green "$RUNTIME/shown.png")
[ "$n" -gt 20 ] && [ "$(green "$RUNTIME/before.png")" -eq 0 ] && cell icon pass "$n pixels of the icon's hill" || cell icon fail "$n pixels of the icon's hill"

IFS=x+ read -r w h x y <<<"$box"
if [ "$COMPONENT" = xfce4-notifyd ]; then
  # It shows the default action as a button at the bottom right ("Open").
  click $((x + w * 76 / 100)) $((y + h * 74 / 100))
else
  click $((x + w / 2)) $((y + h / 2))
fi
check action "command open_notification" "$(wait_line "$TOUT" .)"
echo bye >&"$GIN"
say exit
end_tray
end_row notify "$(version $pkg)" "${COLUMNS_NOTIFY[@]}"
