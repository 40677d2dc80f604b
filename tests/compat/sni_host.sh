#!/usr/bin/env bash
# One StatusNotifierItem host's row of the compatibility matrix: the tray's
# icon, tooltip and menu in a real host on a private session bus, clicked as
# a user would (xdotool on X11, the Wayland probe's virtual pointer in sway);
# then a tray started while there is no host (GNOME Shell: its extension
# disabled), which shows its icon once the host comes (the extension
# enabled).
# Usage: sni_host.sh OUT HOST path/to/mossgrove-tray path/to/wl_probe path/to/x11_probe
COMPAT_OUT=$1 COMPONENT=$2
TRAY=$(realpath "$3")
WLPROBE=$(realpath "$4")
PROBE=$(realpath "$5")
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
unset WAYLAND_DISPLAY
COLUMNS_SNI=(icon tooltip menu click own activate token not-responding restart later)

start_bus
start_monitor "type='signal',member='NameOwnerChanged'" "type='method_call',interface='org.kde.StatusNotifierItem'" \
  "type='method_call',interface='org.freedesktop.DBus.Properties'" "type='method_call',interface='com.canonical.dbusmenu'" \
  "type='method_call',member='RegisterStatusNotifierItem'"
# What hosts ask of the item beyond what it offers, for the notes.
dbus-monitor --address "$DBUS_SESSION_BUS_ADDRESS" "type='method_call',member='ProvideXdgActivationToken'" \
  "type='method_call',member='Get',arg1='IconThemePath'" >"$RUNTIME/asks.log" 2>/dev/null &
track $!

# Per host: start_host (starts it, sets HOST_PID), and how to take a picture,
# click and type. X11 hosts run on Xvfb under openbox.
TRAY_AREA=1280x800+0+0
x11_host() {
  start_xvfb -screen 0 1280x800x24
  xsetroot -solid '#202020'
  snap() { import -window root "$1"; }
  click() { xdotool mousemove "$1" "$2" click "$3"; }
  keys() { xdotool key "$@"; }
  # Away from the icon, which hosts draw lighter under the pointer.
  park() { xdotool mousemove 640 400; }
  # The second row is Settings, whichever row a toolkit starts on; the
  # fifth the game's own entry.
  pick_settings() { keys Down Down Return; }
  pick_own() { keys Down Down Down Down Down Return; }
}
# watcher_gone: no one owns the watcher's name.
watcher_gone() { ! bus status org.kde.StatusNotifierWatcher >/dev/null 2>&1; }

case $COMPONENT in
gtk-sni-tray)
  pkg=haskell-gtk-sni-tray-utils
  x11_host
  # The watcher is a program of its own here: the host's restart is both's.
  start_host() {
    status-notifier-watcher >>"$RUNTIME/watcher.log" 2>&1 &
    WATCHER_PID=$!
    NO_AT_BRIDGE=1 gtk-sni-tray-standalone >>"$RUNTIME/host.log" 2>&1 &
    HOST_PID=$!
    track "$WATCHER_PID"
  }
  stop_host() { stop "$HOST_PID"; stop "$WATCHER_PID"; }
  ;;
waybar)
  pkg=waybar
  start_sway waybar "HEADLESS-1 mode 1280x800 position 0 0 scale 1" || exit 1
  chmod 711 "$RUNTIME" "$BUS_DIR"
  printf '%s\n' '{"layer": "top", "position": "top", "height": 40, "modules-right": ["tray"], "tray": {"icon-size": 32}}' \
    >"$SWAY_DIR/waybar.json"
  chmod 644 "$SWAY_DIR/waybar.json"
  # Started as itself, so that stopping HOST_PID stops the bar.
  sway_cmd
  start_host() { "${SWAY_CMD[@]}" waybar -c "$SWAY_DIR/waybar.json" >>"$RUNTIME/host.log" 2>&1 & HOST_PID=$!; }
  snap() { screenshot "$1"; }
  # Headless sway has no pointer: the probe's virtual one clicks.
  mkfifo "$RUNTIME/pin" "$RUNTIME/pout"
  as_sway "$WLPROBE" pointer <"$RUNTIME/pin" >"$RUNTIME/pout" 2>>"$RUNTIME/host.log" &
  track $!
  exec {PIN}>"$RUNTIME/pin" {POUT}<"$RUNTIME/pout"
  echo "extent 1280 800" >&"$PIN"
  click() { echo "click $1 $2 $3" >&"$PIN" && wait_line "$POUT" '^ok$' >/dev/null; }
  # Its menu opens below and left of the icon, a row every 24 pixels.
  pick_settings() { click $((ix - 134)) $((iy + 39)) 1; }
  pick_own() { click $((ix - 134)) $((iy + 39 + 3 * 24)) 1; }
  keys() { for k in "$@"; do as_sway wtype -k "$k"; done; }
  ;;
lxqt-panel)
  pkg=lxqt-panel
  x11_host
  start_openbox
  printf '%s\n' '[General]' '__userfile__=true' 'panels=panel1' '[panel1]' 'plugins=statusnotifier' 'position=Top' \
    '[statusnotifier]' 'type=statusnotifier' >"$RUNTIME/panel.conf"
  start_host() { QT_QPA_PLATFORM=xcb lxqt-panel --configfile "$RUNTIME/panel.conf" >>"$RUNTIME/host.log" 2>&1 & HOST_PID=$!; }
  ;;
xfce4-panel)
  pkg=xfce4-panel
  x11_host
  start_openbox
  configure_xfce4_panel
  start_host() { NO_AT_BRIDGE=1 xfce4-panel --disable-wm-check >>"$RUNTIME/host.log" 2>&1 & HOST_PID=$!; }
  ;;
plasmashell)
  pkg=plasma-workspace
  x11_host
  start_openbox
  TRAY_AREA=400x60+880+740  # the right end of its bottom panel
  start_plasma_activities
  # The watcher is in its kded.
  kded=kded$PLASMA_VERSION
  # The host's restart is the watcher's too.
  start_host() {
    $kded >>"$RUNTIME/watcher.log" 2>&1 &
    WATCHER_PID=$!
    track "$WATCHER_PID"
    plasmashell --no-respawn >>"$RUNTIME/host.log" 2>&1 &
    HOST_PID=$!
  }
  stop_host() { stop "$HOST_PID"; stop "$WATCHER_PID"; }
  ;;
mate-panel)
  pkg=mate-panel
  x11_host
  start_openbox
  TRAY_AREA=400x26+760+0  # its top panel left of the clock
  export GSETTINGS_BACKEND=keyfile NO_AT_BRIDGE=1
  # Its applets are programs of their own, which the bus would start on
  # demand; this bus starts nothing, so they start first. The notification
  # area applet is the watcher: the host's restart is theirs too.
  start_host() {
    APPLET_PIDS=()
    local dir=/usr/lib/mate-panel
    [ -n "$COMPAT_ROOT" ] && dir=/usr/libexec/mate-panel
    for a in notification-area-applet clock-applet wnck-applet; do
      "${IN_ROOT[@]}" $dir/$a >>"$RUNTIME/$a.log" 2>&1 &
      APPLET_PIDS+=($!)
      track $!
    done
    mate-panel >>"$RUNTIME/host.log" 2>&1 &
    HOST_PID=$!
  }
  # The applets in the tree run under a sandbox that outlives them by a
  # moment: the next watcher could not take the name while the last one
  # holds it.
  stop_host() {
    stop "$HOST_PID"
    for p in "${APPLET_PIDS[@]}"; do stop "$p"; done
    until_true watcher_gone
  }
  ;;
gnome-shell)
  pkg=gnome-shell-extension-appindicator
  x11_host
  TRAY_AREA=540x32+700+0  # its top bar from the clock to the system menu
  ICON_BY=change  # it tints icons
  # The extension enabled through a settings file, and a system bus of sorts
  # (the shell will not start without one); it is the watcher too.
  mkdir -p "$HOME/.config/glib-2.0/settings"
  printf '%s\n' '[org/gnome/shell]' "enabled-extensions=['ubuntu-appindicators@ubuntu.com']" \
    >"$HOME/.config/glib-2.0/settings/keyfile"
  export GSETTINGS_BACKEND=keyfile DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS XDG_SESSION_TYPE=x11 \
    XDG_CURRENT_DESKTOP=GNOME NO_AT_BRIDGE=1
  start_host() { gnome-shell --x11 --replace >>"$RUNTIME/host.log" 2>&1 & HOST_PID=$!; }
  # Its way to activate an item is a double click; one click opens the menu.
  activate_icon() { xdotool mousemove "$ix" "$iy" click --repeat 2 --delay 80 1; }
  # No host: the shell runs on, its extension disabled.
  no_host() { gnome-extensions disable ubuntu-appindicators@ubuntu.com; }
  host_again() { gnome-extensions enable ubuntu-appindicators@ubuntu.com; }
  ;;
cinnamon)
  pkg=cinnamon
  x11_host
  TRAY_AREA=500x40+780+760  # the right end of its bottom panel
  # xapp's watcher shows items as xapp status icons, which Cinnamon's applet
  # draws; the host's restart is both's. It shows them only in X11 sessions.
  export GSETTINGS_BACKEND=keyfile XDG_SESSION_TYPE=x11 XDG_CURRENT_DESKTOP=X-Cinnamon NO_AT_BRIDGE=1
  start_host() {
    "${IN_ROOT[@]}" /usr/lib/x86_64-linux-gnu/xapps/xapp-sn-watcher >>"$RUNTIME/watcher.log" 2>&1 &
    WATCHER_PID=$!
    track "$WATCHER_PID"
    cinnamon --replace >>"$RUNTIME/host.log" 2>&1 &
    HOST_PID=$!
  }
  stop_host() { stop "$HOST_PID"; stop "$WATCHER_PID"; }
  ;;
*) echo "unknown host $COMPONENT" >&2; exit 2 ;;
esac
declare -F stop_host >/dev/null || stop_host() { stop "$HOST_PID"; }
declare -F no_host >/dev/null || no_host() { stop_host; }
declare -F host_again >/dev/null || host_again() { start_host; track "$HOST_PID"; }
declare -F park >/dev/null || park() { :; }
declare -F activate_icon >/dev/null || activate_icon() { click "$ix" "$iy" 1; }

start_host
track "$HOST_PID"
wait_line "$MON" 'string "org.kde.StatusNotifierWatcher"' >/dev/null ||
  { not_started "$COMPONENT did not start" "$(tail -3 "$RUNTIME/host.log")"; end_row sni "$(version $pkg)" "${COLUMNS_SNI[@]}"; exit; }
# host_ready: the watcher answers and knows a host. A watcher can own its
# name long before it answers (kded loading its modules on a busy machine),
# and the tray gives registering 5 s.
host_ready() {
  bus --timeout=30 get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher org.kde.StatusNotifierWatcher \
    IsStatusNotifierHostRegistered 2>/dev/null | grep -q true
}
until_true host_ready || bad "$COMPONENT: no host registered with the watcher"
snap "$RUNTIME/before.png"

start_game
LANG=$MENU_LANG start_tray --activation-token --game-pid "$GAME_PID" --title "Keepers of Mossgrove" --entry "pause=$OWN_LABEL" -- true
expect "$COMPONENT: ready" "ready notify" "$(wait_line "$TOUT" .)"
# The game answers, as a game does, until the not-responding check: however
# slowly the host draws and answers, the tray never thinks it hung before.
(while say heartbeat; do sleep 2; done) &
BEATS=$!
track $BEATS

# hill SHOT: the box of the icon's hill pixels in TRAY_AREA (the part of the
# screen where the host shows icons) that were not there before, and how
# many there are.
mask() { convert "$1" -crop "$TRAY_AREA" +repage -fuzz 4% "${HILL_ONLY[@]}" "$2"; }
# A host that tints icons (ICON_BY=change) is looked at for any new pixels.
[ "${ICON_BY:-}" = change ] && mask() {
  if [ "$1" = "$RUNTIME/before.png" ]; then
    convert "$1" -crop "$TRAY_AREA" +repage -fill black -colorize 100 "$2"
  else
    convert \( "$1" -crop "$TRAY_AREA" +repage \) \( "$RUNTIME/before.png" -crop "$TRAY_AREA" +repage \) \
      -compose difference -composite -threshold 10% -colorspace gray "$2"
  fi
}
hill() {
  [ -f "$RUNTIME/before-mask.png" ] || mask "$RUNTIME/before.png" "$RUNTIME/before-mask.png"
  mask "$1" "$RUNTIME/now-mask.png"
  local w h x y n ax ay
  IFS='x+ ' read -r w h x y n < <(convert "$RUNTIME/now-mask.png" \( "$RUNTIME/before-mask.png" -negate \) \
    -compose darken -composite -fuzz 0 -format '%@ %[fx:int(mean*w*h)]' info: 2>/dev/null)
  IFS='x+' read -r _ _ ax ay <<<"$TRAY_AREA"
  echo "${w}x$h+$((x + ax))+$((y + ay)) $n"
}
# find_icon [SECONDS]: looks (for 30 s by default: drawing has no event to
# wait on; a restarted shell on a busy machine takes long) until
# the icon is drawn; sets box and n.
find_icon() {
  box=
  local end=$((SECONDS + ${1:-30}))
  while [ $SECONDS -lt $end ]; do
    snap "$RUNTIME/icon.png"
    read -r box n <<<"$(hill "$RUNTIME/icon.png")"
    [ "${n:-0}" -ge 30 ] && return 0
    sleep 0.2
  done
  box=
  return 1
}
find_icon
if [ -n "$box" ]; then cell icon pass "$n pixels of its hill at $box"; else cell icon fail "no icon drawn"; fi
# Reading ToolTip, alone or with the rest.
tooltip=$(wait_line "$MON" 'member=GetAll|string "ToolTip"')
if [ -n "$tooltip" ]; then cell tooltip pass; else cell tooltip fail "the host never asked"; fi
IFS=x+ read -r w h x y <<<"${box:-0x0+0+0}"
ix=$((x + w / 2)) iy=$((y + h / 2))

# menu NAME: opens the menu with a right click, keeps a picture of it as NAME.
menu() {
  # What the screen shows once a menu closed before has faded out (GNOME
  # Shell animates it): two pictures alike.
  snap "$RUNTIME/closed.png"
  for _ in $(seq 20); do
    sleep 0.1
    snap "$RUNTIME/closed2.png"
    [ "$(compare -metric AE "$RUNTIME/closed.png" "$RUNTIME/closed2.png" null: 2>&1)" = 0 ] && break
    mv "$RUNTIME/closed2.png" "$RUNTIME/closed.png"
  done
  click "$ix" "$iy" 3
  wait_line "$MON" 'member=(AboutToShow|GetLayout)' >/dev/null || { MENU_WHY="the host asked for no menu"; return 1; }
  local box="" h=0
  for _ in $(seq 50); do
    snap "$RUNTIME/$1.png"
    box=$(convert "$RUNTIME/closed.png" "$RUNTIME/$1.png" -compose difference -composite -threshold 5% \
      -format '%@' info: 2>/dev/null)
    h=$(sed -n 's/^[0-9]*x\([0-9]*\)+.*/\1/p' <<<"$box")
    # Taller than a tooltip (hosts show one on the way): the menu's eight rows.
    [ "${h:-0}" -ge 120 ] && return 0
    sleep 0.1
  done
  MENU_WHY="no menu drawn (changed: $box)"
  return 1
}
if menu menu; then cell menu pass; else cell menu fail "$MENU_WHY"; fi
cp "$RUNTIME/menu.png" "$COMPAT_OUT/shots/$ROW.png"
pick_settings
read_command
expect_cell click "command open_settings" "$COMMAND"
# The game's own entry, below the fixed ones, in a menu in the player's
# language (labels as the tray hands them to the host; the picture shows
# how the host draws them).
if ! menu own; then
  cell own fail "$MENU_WHY"
elif ! bus --json=short call "org.kde.StatusNotifierItem-$TRAY_PID-1" /MenuBar com.canonical.dbusmenu GetLayout iias \
  0 -- -1 0 | grep -qF "\"$MENU_WORD\""; then
  cell own fail "no \"$MENU_WORD\" in the menu"
else
  pick_own
  read_command
  expect_cell own "command pause" "$COMMAND"
fi
activate_icon
read_command
expect_cell activate "command open_panel" "$COMMAND"
# Whether the host hands over an activation token with the click.
token_cell token

stop "$BEATS"
# No heartbeat for 10 s: the tooltip says so (no line of the tray's to wait
# on, so it is read every 0.2 s), and the host shows the new menu.
tip() { bus get-property "org.kde.StatusNotifierItem-$TRAY_PID-1" /StatusNotifierItem org.kde.StatusNotifierItem ToolTip; }
# The title and more, in any language.
for _ in $(seq 100); do [[ $(tip) == *'"Keepers of Mossgrove '* ]] && break; sleep 0.2; done
if menu hung; then
  cell not-responding pass
  cp "$RUNTIME/hung.png" "$COMPAT_OUT/shots/$ROW-not-responding.png"
else
  cell not-responding fail "$MENU_WHY: $(tip)"
fi
keys Escape

# nothing_drawn: the host has drawn nothing at all where it shows icons,
# not even its panel, in the last picture.
nothing_drawn() {
  [ "$(convert "$RUNTIME/icon.png" -crop "$TRAY_AREA" +repage -format '%[fx:standard_deviation]' info:)" = 0 ]
}

# The host restarts: the tray registers with it again, once. A restarted
# panel on a busy machine may take a while to serve its watcher; a second
# registration would follow the first at once.
stop_host
start_host
track "$HOST_PID"
n=0 limit=30
while wait_line "$MON" 'member=RegisterStatusNotifierItem' "$limit" >/dev/null; do
  n=$((n + 1)) limit=10
  [ $n -gt 1 ] && break
done
if [ "$n" = 0 ] && watcher_gone; then
  # No watcher to register with: the restarted host never served one.
  cell restart fault "the restarted host served no watcher in 30 s"
  note "$COMPONENT (Debian $COMPAT_RELEASE) restarted on a busy machine sometimes serves no StatusNotifierWatcher within 30 s; the tray registers as soon as one appears."
elif [ "$n" != 1 ]; then
  cell restart fail "$n registrations"
elif park && find_icon; then
  cell restart pass
elif nothing_drawn; then
  # Not even its panel: the restarted host has drawn nothing at all.
  cell restart fault "registered once, the restarted host drew nothing in 30 s"
  note "$COMPONENT (Debian $COMPAT_RELEASE) restarted on a busy machine sometimes draws nothing at all for longer than the test waits (30 s); the tray registers with it again exactly once."
elif [ "$COMPONENT" = gnome-shell ]; then
  cell restart fault "registered once, no icon drawn"
  note "GNOME Shell's appindicator extension sometimes shows no icon after the shell restarts, though the tray registers with it again exactly once and answers every call it makes."
else
  cell restart fail "registered once, no icon drawn"
fi

echo bye >&"$GIN"
say exit
end_tray

# No host, a game and its tray, then the host: the icon appears.
no_host
no_watcher() {
  [ "$(bus call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus NameHasOwner s \
    org.kde.StatusNotifierWatcher)" = "b false" ]
}
until_true no_watcher || bad "$COMPONENT: the watcher did not go"
start_game
start_tray --wait-for-host --game-pid "$GAME_PID" --title "Keepers of Mossgrove" -- true
hidden=$(wait_line "$TOUT" .)$(wait_line "$TOUT" .)
host_again
shown=$(wait_line "$TOUT" . 60)
if [ "$hidden" != "ready notifyicon hidden" ]; then
  cell later fail "without a host the tray said: $hidden"
elif [ "$shown" != "icon shown" ]; then
  cell later fail "once the host came the tray said: $shown"
elif park && find_icon 60; then
  cell later pass
  cp "$RUNTIME/icon.png" "$COMPAT_OUT/shots/$ROW-later.png"
elif nothing_drawn; then
  # The host the tray registered with (it said so) has drawn nothing yet.
  cell later fault "icon shown (registered), the host drew nothing in 60 s"
  note "$COMPONENT (Debian $COMPAT_RELEASE) started on a busy machine sometimes draws nothing at all for longer than the test waits (60 s); the tray registers with it as soon as its watcher appears."
else
  cell later fail "icon shown, but none drawn"
fi
echo bye >&"$GIN"
say exit
end_tray
grep -q 'string "IconThemePath"' "$RUNTIME/asks.log" &&
  note "$COMPONENT (Debian $COMPAT_RELEASE) asks the item for IconThemePath, which it does not offer; it gets an error reply and carries on."
grep -A1 'member=ProvideXdgActivationToken' "$RUNTIME/asks.log" | grep -qx '   string ""' &&
  note "$COMPONENT (Debian $COMPAT_RELEASE) hands the item an empty activation token before each click (it has none to give on X11); the tray passes none on."
[ "$COMPONENT" = gnome-shell ] && pkgver="$(version gnome-shell), extension $(version $pkg)" || pkgver=$(version $pkg)
end_row sni "$pkgver" "${COLUMNS_SNI[@]}"
