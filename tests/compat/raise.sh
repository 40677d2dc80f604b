#!/usr/bin/env bash
# One X11 window manager's row of the "game comes forward" table: the tray
# with --raise-game (as the client library starts it) on Xvfb beside a game
# whose window (its _NET_WM_PID the game's) lies behind another window, then
# minimised; a click on the icon (the host's Activate) and on a notification
# (the server's ActionInvoked), both through the fake desktop, must leave
# the game's window active and on top. The time from the click until the
# window manager says so is in the cell.
# Usage: raise.sh OUT WM path/to/mossgrove-tray path/to/x11_probe path/to/fake_desktop
COMPAT_OUT=$1 COMPONENT=$2
TRAY=$(realpath "$3")
PROBE=$(realpath "$4")
DESKTOP=$(realpath "$5")
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
unset WAYLAND_DISPLAY
COLUMNS_RAISE=(behind minimised notification)

case $COMPONENT in
openbox) pkg=openbox wm=("${OPENBOX[@]}") ready=_MOSSGROVE_WM_READY ;;
xfwm4) pkg=xfwm4 wm=(xfwm4 --compositor=off --sm-client-disable) ;;
kwin_x11) pkg=kwin-x11 wm=(kwin_x11 --no-kactivities) ;;
# Tabbed, so that one window lies behind the other.
i3) pkg=i3-wm wm=(i3 -c "$RUNTIME/i3.config") ;;
gnome-shell)
  pkg=gnome-shell
  # The shell as the window manager of an X11 session, with a system bus of
  # sorts (it will not start without one).
  export GSETTINGS_BACKEND=keyfile XDG_SESSION_TYPE=x11 XDG_CURRENT_DESKTOP=GNOME NO_AT_BRIDGE=1
  wm=(gnome-shell --x11 --replace)
  ;;
*) echo "unknown window manager $COMPONENT" >&2; exit 2 ;;
esac
printf '%s\n' 'font pango:monospace 8' 'workspace_layout tabbed' >"$RUNTIME/i3.config"

start_bus
[ "$COMPONENT" = gnome-shell ] && export DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS
# The watcher and the notification server first: a shell that serves
# notifications itself then leaves the name to them.
start_desktop --watcher org.kde --notifications plain
start_xvfb -screen 0 1280x800x24
xsetroot -solid '#202020'
"${wm[@]}" >"$RUNTIME/wm.log" 2>&1 &
track $!
"$PROBE" wait-root "${ready:-_NET_SUPPORTING_WM_CHECK}" ||
  { not_started "$COMPONENT did not start" "$(tail -5 "$RUNTIME/wm.log")"; end_row raise "$(version $pkg)" "${COLUMNS_RAISE[@]}"; exit; }
# The shell starts in its overview, where no window is active: it says
# when it has started, and Escape leaves the overview for the desktop.
if [ "$COMPONENT" = gnome-shell ]; then
  for _ in $(seq 600); do grep -q 'GNOME Shell started' "$RUNTIME/wm.log" && break; sleep 0.1; done
  xdotool key Escape
fi

start_game
# The game's window, then another over most of it, which has the focus.
x_window G 100,100,600,400 "$GAME_PID"
x_window O 300,200,600,400 $$
# cover: the other window active and on top, as the player leaves it with a
# click on its part that the game's window (with its frame) does not cover;
# i3, which shows one tab at a time, is asked as a pager would.
cover() {
  if [ "$COMPONENT" = i3 ]; then xdotool windowactivate "$O" 2>/dev/null; else xdotool mousemove 850 450 click 1; fi
  wait_prop -root _NET_ACTIVE_WINDOW "# $O(,|$)" >/dev/null || bad "$COMPONENT: the other window did not come forward"
}
cover

start_tray --raise-game --game-pid "$GAME_PID" --title "Keepers of Mossgrove" -- true
expect "$COMPONENT: ready" "ready notify" "$(wait_line "$TOUT" .)"
wait_line "$FOUT" '^register' >/dev/null || bad "$COMPONENT: the tray did not register"
SVC=org.kde.StatusNotifierItem-$TRAY_PID-1
say heartbeat

# top: the top-most window the window manager lists.
top() { xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/.*, //'; }
# forward COLUMN HOW WANT: after HOW (a click), the game's window must be
# active, on top and shown; the tray said WANT.
forward() {
  local t0 t1 said
  t0=$(date +%s%N)
  "$2"
  said=$(wait_line "$TOUT" .)
  if ! wait_prop -root _NET_ACTIVE_WINDOW "# $G(,|$)" >/dev/null; then
    # What the tray warned of, if anything, tells whether it asked at all.
    cell "$1" fail "said: $said; active: $(xprop -root _NET_ACTIVE_WINDOW | sed 's/.*# //')" \
      "the tray's last warning: $(tail -1 "$RUNTIME/tray.err" 2>/dev/null)"
    return
  fi
  t1=$(date +%s%N)
  local ms=$(((t1 - t0) / 1000000)) on_top shown
  for _ in $(seq 50); do [ "$(top)" = "$G" ] && break; sleep 0.1; done
  on_top=$(top)
  shown=$(xwininfo -id "$G" | awk '/Map State:/{print $3}')
  if [ "$said" != "$3" ]; then
    cell "$1" fail "said: $said"
  elif [ "$on_top" != "$G" ] || [ "$shown" != IsViewable ]; then
    cell "$1" fail "active, but top: $on_top, $shown"
  else
    cell "$1" pass "active and on top ${ms} ms after the click"
  fi
}
icon_click() { bus call "$SVC" /StatusNotifierItem org.kde.StatusNotifierItem Activate ii 0 0; }
notice_click() { echo "invoke $NOTICE default" >&"$FIN"; }

forward behind icon_click "command open_panel"

if [ "$COMPONENT" = i3 ]; then
  cell minimised none "i3 minimises no windows"
else
  cover
  # GNOME Shell on X11 now and then lets a minimise request made during the
  # cover's focus change go by: it is asked once more, as a player would.
  hidden() { wait_prop "$G" _NET_WM_STATE _NET_WM_STATE_HIDDEN >/dev/null; }
  xdotool windowminimize "$G"
  if hidden || { xdotool windowminimize "$G" && hidden; }; then
    forward minimised icon_click "command open_panel"
  else
    cell minimised fail "$COMPONENT did not minimise the game's window"
  fi
fi

cover
say $'notify Relic found\tA map'
NOTICE=$(wait_line "$FOUT" '^notify' | awk '{print $NF}')
forward notification notice_click "command open_notification"

echo bye >&"$GIN"
say exit
end_tray
end_row raise "$(version $pkg)" "${COLUMNS_RAISE[@]}"
