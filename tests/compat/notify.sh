#!/usr/bin/env bash
# One notification server's row of the compatibility matrix: mossgrove-tray's
# notifications shown by the server on a private session bus (mako under
# headless sway, the others on Xvfb, Plasma's and GNOME Shell's in their
# shells), and the server's default action coming back to the game. There
# is no tray host: the tray runs with --wait-for-host, as the client library
# starts it, and says its icon is hidden (GNOME Shell here is the stock one,
# without the appindicator extension).
# Usage: notify.sh OUT SERVER path/to/mossgrove-tray
COMPAT_OUT=$1 COMPONENT=$2
TRAY=$(realpath "$3")
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
unset WAYLAND_DISPLAY
COLUMNS_NOTIFY=(shown icon action token)

start_bus
start_monitor "type='signal',member='NameOwnerChanged'" "type='method_call',member='Notify'"

# start_gnome_shell: the shell on $DISPLAY and its notification server, a
# helper of its own that serves once the shell owns its name. The shell shows
# one banner at a time and greets with one of its own at start-up, unless it
# runs as a user other than root who has seen its welcome and its warning
# about the missing display manager; hence that user and the files below.
start_gnome_shell() {
  local home=$RUNTIME/gnome user=()
  mkdir -p "$home/.config/glib-2.0/settings" "$home/.local/share/gnome-shell"
  printf '%s\n' '[org/gnome/shell]' "welcome-dialog-last-shown-version='999'" \
    >"$home/.config/glib-2.0/settings/keyfile"
  touch "$home/.local/share/gnome-shell/lock-warning-shown"
  if [ "$(id -u)" -eq 0 ]; then
    chown -R "$SWAY_UID:$SWAY_UID" "$home"
    chmod 711 "$RUNTIME" "$BUS_DIR"
    xhost +si:localuser:nobody >/dev/null
    user=(setpriv --reuid="$SWAY_UID" --regid="$SWAY_UID" --clear-groups)
  fi
  chmod 700 "$home"
  # A system bus of sorts: the shell will not start without one.
  local envs=(PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$home" DISPLAY="$DISPLAY" GSETTINGS_BACKEND=keyfile
    DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"
    XDG_SESSION_TYPE=x11 XDG_CURRENT_DESKTOP=GNOME NO_AT_BRIDGE=1)
  env -i "${envs[@]}" "${user[@]}" gnome-shell --x11 --replace >"$RUNTIME/shell.log" 2>&1 &
  track $!
  wait_line "$MON" 'string "org.gnome.Shell"' >/dev/null || return
  local helper
  read -ra helper < <(sed -n 's/^Exec=//p' "$COMPAT_ROOT/usr/share/dbus-1/services/org.gnome.Shell.Notifications.service")
  env -i "${envs[@]}" "${user[@]}" "${IN_ROOT[@]}" "${helper[@]}" >"$RUNTIME/server.log" 2>&1 &
  # The helper passes calls on to the shell, which serves them once it says
  # it has started; a slow start can take a while.
  local pid=$!
  for _ in $(seq 600); do grep -q 'GNOME Shell started' "$RUNTIME/shell.log" && break; sleep 0.1; done
  track "$pid"
}
case $COMPONENT in
dunst) pkg=dunst server=(dunst) ;;
mako) pkg=mako-notifier server=(mako) ;;
xfce4-notifyd) pkg=xfce4-notifyd server=("${IN_ROOT[@]}" /usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd) ;;
notification-daemon) pkg=notification-daemon server=(/usr/lib/notification-daemon/notification-daemon --replace) ;;
lxqt-notificationd) pkg=lxqt-notificationd server=(lxqt-notificationd) ;;
gnome-shell) pkg=gnome-shell ;;
plasmashell) pkg=plasma-workspace ;;
*) echo "unknown notification server $COMPONENT" >&2; exit 2 ;;
esac

# changed SHOT: the box (WxH+X+Y) where the screen now differs from before.
# Only NOTIFY_AREA (WxH+X+Y) is compared, where a server shows more than
# popups (a clock).
NOTIFY_AREA=${NOTIFY_AREA:-1280x800+0+0}
changed() {
  local b w h x y
  b=$(convert "$RUNTIME/before.png" "$1" -crop "$NOTIFY_AREA" +repage -compose difference -composite -threshold 5% \
    -format '%@' info: 2>/dev/null)
  [[ $b =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || { echo "$b"; return; }
  IFS=x+ read -r _ _ x y <<<"$NOTIFY_AREA"
  echo "${BASH_REMATCH[1]}x${BASH_REMATCH[2]}+$((BASH_REMATCH[3] + x))+$((BASH_REMATCH[4] + y))"
}
# settle: the "before" picture once a server that draws a desktop of its own
# has drawn it: something there, and a second picture a moment later alike.
settle() {
  snap "$RUNTIME/before.png"
  for _ in $(seq 150); do
    sleep 0.2
    snap "$RUNTIME/now.png"
    # (Not by changed: a box of changes says nothing when all has changed.)
    if [ "$(compare -metric AE -fuzz 5% "$RUNTIME/before.png" "$RUNTIME/now.png" null: 2>&1)" = 0 ] &&
      [ "$(convert "$RUNTIME/now.png" -crop "$NOTIFY_AREA" -format '%[fx:standard_deviation>0.01]' info:)" = 1 ]; then
      return 0
    fi
    mv "$RUNTIME/now.png" "$RUNTIME/before.png"
  done
  return 1
}

# Pictures and clicks on X (quick to write: pictures of a detailed desktop
# take a while otherwise).
snap() { import -window root -quality 10 "$1"; }
click() { xdotool mousemove "$1" "$2" click 1; }
if [ "$COMPONENT" = mako ]; then
  start_sway mako "HEADLESS-1 mode 1280x800 position 0 0 scale 1" || exit 1
  chmod 711 "$RUNTIME" "$BUS_DIR"
  as_sway "${server[@]}" >"$RUNTIME/server.log" 2>&1 &
  track $!
  snap() { screenshot "$1"; }
  click() { as_sway makoctl invoke; }
elif [ "$COMPONENT" = gnome-shell ]; then
  start_xvfb -screen 0 1280x800x24
  start_gnome_shell
  # Its top bar has a clock; its overview may still be moving when it says
  # it has started.
  NOTIFY_AREA=1280x768+0+32
  DRAWS_DESKTOP=1
elif [ "$COMPONENT" = plasmashell ]; then
  start_xvfb -screen 0 1280x800x24
  start_plasma_activities
  # Popups stay a minute, as a player may set them to: pictures of its
  # desktop take a while on a busy machine, and the check clicks one.
  mkdir -p "$HOME/.config"
  printf '%s\n' '[Notifications]' 'PopupTimeout=60000' >"$HOME/.config/plasmanotifyrc"
  plasmashell --no-respawn >"$RUNTIME/server.log" 2>&1 &
  track $!
  # Its panel along the bottom has a clock.
  NOTIFY_AREA=1280x740+0+0
  DRAWS_DESKTOP=1
else
  start_xvfb -screen 0 1280x800x24
  xsetroot -solid '#202020'
  NO_AT_BRIDGE=1 "${server[@]}" >"$RUNTIME/server.log" 2>&1 &
  track $!
  if [ "$COMPONENT" = dunst ]; then click() { dunstctl action 0; }; fi
fi
wait_line "$MON" 'string "org.freedesktop.Notifications"' >/dev/null ||
  { not_started "$COMPONENT did not start" "$(tail -3 "$RUNTIME/server.log")"; end_row notify "$(version $pkg)" "${COLUMNS_NOTIFY[@]}"; exit; }
if [ -n "${DRAWS_DESKTOP:-}" ]; then
  settle || bad "$COMPONENT: its desktop did not settle"
else
  snap "$RUNTIME/before.png"
fi
caps=$(bus call org.freedesktop.Notifications /org/freedesktop/Notifications org.freedesktop.Notifications GetCapabilities)

start_game
start_tray --activation-token --wait-for-host --game-pid "$GAME_PID" --title "Keepers of Mossgrove" -- true
expect "$COMPONENT: ready" "ready notify" "$(wait_line "$TOUT" .)"
expect "$COMPONENT: no tray host, the icon hidden" "icon hidden" "$(wait_line "$TOUT" .)"
say $'notify Relic found\tA <rare> relic & a map'
wait_line "$MON" 'member=Notify' >/dev/null
body=$(wait_line "$MON" 'string "A ')

# popup BOX: whether the change is as wide as a popup.
popup() { [[ $1 =~ ^([0-9]+)x[0-9]+\+[0-9]+\+[0-9]+$ ]] && [ "${BASH_REMATCH[1]}" -gt 100 ]; }
# await_popup: the popup has no event to wait on: screenshots until it is
# there; sets box.
await_popup() {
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
}
await_popup
convert "$RUNTIME/shown.png" -crop "$box" +repage "$COMPAT_OUT/shots/notify.$ROW.png" 2>/dev/null
if popup "$box"; then
  # The body goes out escaped to servers that read markup, as it is to the rest.
  want='A <rare> relic & a map'
  grep -q body-markup <<<"$caps" && want='A &lt;rare&gt; relic &amp; a map'
  if [ "$body" = "   string \"$want\"" ]; then cell shown pass "$box, body $body"; else cell shown fail "body sent: $body" "want: $want"; fi
else
  cell shown fail "nothing drawn: $box"
fi
# green SHOT: how many pixels of the icon's hill the popup's box holds.
green() { convert "$1" -crop "$box" +repage -fuzz 6% "${HILL_ONLY[@]}" -format '%[fx:int(mean*w*h)]' info: 2>/dev/null; }
n=$(green "$RUNTIME/shown.png")
if [ "$n" -gt 20 ] && [ "$(green "$RUNTIME/before.png")" -eq 0 ]; then cell icon pass "$n pixels of the icon's hill"; else cell icon fail "$n pixels of the icon's hill"; fi

# act: clicks the popup's default action.
act() {
  IFS=x+ read -r w h x y <<<"$box"
  if [ "$COMPONENT" = xfce4-notifyd ]; then
    # It shows the default action as a button at the bottom right ("Open").
    click $((x + w * 76 / 100)) $((y + h * 74 / 100))
  else
    click $((x + w / 2)) $((y + h / 2))
  fi
}
act
read_command
acted=$COMMAND
if [ -z "$acted" ] && ! popup "$(snap "$RUNTIME/gone.png"; changed "$RUNTIME/gone.png")"; then
  # On a loaded machine the server may take the popup away (its own time
  # limit) before the click lands: a second notification, clicked as soon
  # as it is drawn.
  say $'notify Relic found\tagain'
  await_popup
  act
  read_command
  acted=$COMMAND
fi
expect_cell action "command open_notification" "$acted"
# Whether the server sends an activation token before the action.
token_cell token
[ "$COMPONENT" = mako ] && [ -z "$TOKEN" ] &&
  note "mako is clicked here through makoctl invoke, with no input event behind it that a token could be made for."
echo bye >&"$GIN"
say exit
end_tray
end_row notify "$(version $pkg)" "${COLUMNS_NOTIFY[@]}"
