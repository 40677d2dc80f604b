#!/usr/bin/env bash
# mossgrove-tray --xembed on an X11 desktop whose panel is a system tray
# without a StatusNotifierWatcher (trayer): the icon is embedded and drawn,
# a left click reaches the game, a restarted panel gets the icon back, and a
# watcher that appears takes the icon over until it goes.
# Usage: e2e_tray_xembed.sh path/to/mossgrove-tray path/to/fake_desktop path/to/x11_probe
TRAY=$(realpath "$1")
DESKTOP=$(realpath "$2")
PROBE=$(realpath "$3")
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

# open_menu: a right click on the icon, waited for until the popup shows;
# sets MX MY (its corner) and shoots it to $RUNTIME/$1.png.
open_menu() {
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
  until_true menu_open || bad "the menu opens"
  geometry "$(menu_window)" M
  import -window root -crop "${MWIDTH}x${MHEIGHT}+${MX}+${MY}" "$RUNTIME/$1.png"
}
# row N: the middle of the popup's Nth entry (from 0; no separators above).
row_y() { echo $((MY + 3 + $1 * 21 + 10)); }
# icon_in NAME PANEL...: starts the panel (one with a system tray) on
# $DISPLAY, then the tray once the panel's tray is there, and waits for the
# icon; sets W and its geometry, and PANEL_PID.
icon_in() {
  local name=$1
  shift
  "$@" >>"$RUNTIME/panel.log" 2>&1 &
  PANEL_PID=$!
  track $PANEL_PID
  "$PROBE" wait-tray || bad "$name: the panel's tray did not start"
  start_tray --xembed --game-pid "$GAME_PID" -- true
  wait_line "$TOUT" '^icon shown' >/dev/null || bad "$name: the system tray takes the icon"
  W=$(icon_window)
  geometry "$W"
}
TRAYER=(trayer --edge bottom --align right --widthtype pixel --width 120 --height 32 --transparent false)
start_trayer() {
  "${TRAYER[@]}" >>"$RUNTIME/trayer.log" 2>&1 &
  TRAYER_PID=$!
  track $TRAYER_PID
}

start_bus
start_desktop --watcher none --notifications none
start_xvfb -screen 0 1280x720x24
start_openbox
start_trayer
"$PROBE" wait-tray || bad "trayer did not start"
start_game
start_tray --xembed --game-pid "$GAME_PID" -- true
expect "ready" "ready notify" "$(wait_line "$TOUT" .)"
say heartbeat  # from now on, ten seconds without one is "not responding"
# The first word is "icon hidden" (no host yet) unless the system tray took
# the icon before the bus said there was no host: either may come first.
line=$(wait_line "$TOUT" .)
[ "$line" = "icon hidden" ] && line=$(wait_line "$TOUT" .)
expect "the system tray takes the icon" "icon shown" "$line"
W=$(icon_window)
parent=$(xwininfo -id "$W" -tree | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p')
# Its parent is the panel's socket, whose parent is the panel.
expect "embedded in the panel, not on the root window" 'WM_CLASS(STRING) = "panel", "trayer"' \
  "$(xprop -id "$(xwininfo -id "$parent" -tree | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p')" WM_CLASS)"
geometry "$W"
expect "a square slot as high as the panel gives" "22 30" "$WIDTH $HEIGHT"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$RUNTIME/icon.png"
expect "the icon is drawn (green crowns on a dark sky)" "yes" \
  "$(convert "$RUNTIME/icon.png" -format '%[fx:mean.g > mean.r]' info: | sed 's/^1$/yes/')"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
expect "a left click reaches the game" "command open_panel" "$(wait_line "$TOUT" .)"

# The menu: the bus menu's entries, drawn by the tray, inside the screen.
open_menu menu
MENU_SIZE="$MWIDTH $MHEIGHT"
expect "the menu lies inside the screen, above the panel" "yes" \
  "$([ $((MY + MHEIGHT)) -le 720 ] && [ $((MX + MWIDTH)) -le 1280 ] && echo yes)"
expect "its text is drawn (dark ink on a light ground)" "yes" \
  "$(convert "$RUNTIME/menu.png" -format '%[fx:minima.r < 0.2 && mean.r > 0.7]' info: | sed 's/^1$/yes/')"
xdotool mousemove $((MX + 20)) "$(row_y 1)" click 1
expect "an entry chosen by the pointer reaches the game" "command open_settings" "$(wait_line "$TOUT" .)"
until_true menu_closed || bad "the menu closes once an entry is chosen"
open_menu menu
xdotool key Down Down Return
expect "an entry chosen by the keyboard reaches the game" "command open_settings" "$(wait_line "$TOUT" .)"
open_menu menu
xdotool key Escape
until_true menu_closed && ok "Escape closes the menu" || bad "Escape closes the menu"
open_menu menu
xdotool mousemove 10 10 click 1
until_true menu_closed && ok "a click outside closes the menu" || bad "a click outside closes the menu"

# A tray that announces itself again and again, and announcements naming
# another window while the owner stays: one icon window, the same, still
# embedded. Two menus opened and closed after them see their answers in.
owner_of_slot=$(xwininfo -id "$W" -tree | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p')
"$PROBE" announce-tray 1000 0x1234567 || bad "the announcements go out"
"$PROBE" announce-tray 20 "$(xwininfo -root -tree | awk '/"panel" "trayer"/ {print $1; exit}')"
for _ in 1 2; do
  open_menu menu
  xdotool key Escape
  until_true menu_closed || bad "the menu closes"
done
expect "announcements: the same icon window" "$W" "$(icon_window)"
expect "announcements: one icon window" 1 "$(xwininfo -root -tree | grep -c '("mossgrove-tray" "mossgrove-tray")')"
expect "announcements: still embedded" "$owner_of_slot" \
  "$(xwininfo -id "$W" -tree | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p')"

# A game that stops answering: the icon's name says so, the menu greys.
wait_prop "$W" WM_NAME "not responding" >/dev/null || bad "the icon's name says the game is not responding"
open_menu menu-not-responding
# "Open panel", greyed, below the status line and its separator.
xdotool mousemove $((MX + 20)) $((MY + 3 + 21 + 7 + 10)) click 1
xdotool key Escape
until_true menu_closed || bad "the menu closes"
say heartbeat
stop "$TRAYER_PID"
expect "a greyed entry reaches nothing (the next line is the panel's end)" "icon hidden" "$(wait_line "$TOUT" .)"
expect "and nothing of it stays on the desktop" "" "$(icon_window)"
start_trayer
expect "the panel again: icon shown" "icon shown" "$(wait_line "$TOUT" .)"

start_desktop --watcher org.kde --notifications none
expect "a watcher appears: registered" "register org.kde.StatusNotifierItem-$TRAY_PID-1" \
  "$(wait_line "$FOUT" '^register')"
stop_desktop
# Had the system tray kept the icon meanwhile, the icon would not be hidden.
expect "the watcher goes: icon hidden" "icon hidden" "$(wait_line "$TOUT" .)"
expect "and the system tray has it again" "icon shown" "$(wait_line "$TOUT" .)"
# An X server that has stopped answering holds nothing up: the icon's
# clicks and draws wait in the socket, the game's lines are answered.
kill -STOP "$XVFB_PID"
say "tooltip Deep in the grove"
say exit
end_tray
expect "exit, the X server stopped: the tray ends cleanly" "exit 0" "$GOT"
# Nor does one that stopped before the tray looked for a system tray.
start_tray --xembed --game-pid "$GAME_PID" -- true
expect "the X server stopped at start: ready all the same" "ready notify" "$(wait_line "$TOUT" .)"
expect "and the icon is hidden while the X server is waited for in the loop" "icon hidden" "$(wait_line "$TOUT" .)"
say heartbeat
kill -CONT "$XVFB_PID"
expect "the X server answers again: the system tray takes the icon" "icon shown" "$(wait_line "$TOUT" .)"
say exit
end_tray
expect "and it ends cleanly" "exit 0" "$GOT"

# No X server at all when the tray first looks (one restarting): it looks
# again, with back-off, and the icon goes to the system tray once there is one.
# The display's lock is held meanwhile, as X servers keep it, so that no
# other X server starting on this machine takes its number.
stop "$XVFB_PID"
lock=/tmp/.X${DISPLAY#:}-lock
printf '%10d\n' $$ >"$lock"
start_tray --xembed --game-pid "$GAME_PID" -- true
expect "no X server: ready all the same" "ready notify" "$(wait_line "$TOUT" .)"
expect "no X server: the icon is hidden" "icon hidden" "$(wait_line "$TOUT" .)"
rm -f "$lock"
Xvfb "$DISPLAY" -nolisten tcp -noreset -screen 0 1280x720x24 2>>"$RUNTIME/xvfb.log" &
track $!
until_true xdpyinfo >/dev/null 2>&1 || bad "Xvfb starts again"
start_trayer
"$PROBE" wait-tray || bad "trayer did not start"
expect "the X server comes: the system tray takes the icon" "icon shown" "$(wait_line "$TOUT" . 70)"
say exit
end_tray
expect "and it ends cleanly" "exit 0" "$GOT"

# Screens of 16 and 30 bits a pixel get the icon in their own format.
for depth in 16 30; do
  start_xvfb -screen 0 640x480x$depth
  icon_in "$depth bits" "${TRAYER[@]}"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$RUNTIME/icon-$depth.png"
  expect "$depth bits: the icon is drawn in its colours" "yes" \
    "$(convert "$RUNTIME/icon-$depth.png" -format '%[fx:mean.g > mean.r && mean.g > 0.2]' info: | sed 's/^1$/yes/')"
  say exit
  end_tray
  stop "$PANEL_PID"
  stop "$XVFB_PID"
done

# jwm's own system tray: a click outside the menu closes it, and the next
# right click opens it again (the click's release must not reach jwm).
start_xvfb -screen 0 1280x720x24
icon_in jwm jwm
reopened=0
for _ in 1 2 3 4 5; do
  open_menu menu-jwm
  xdotool mousemove 600 400 click 1
  until_true menu_closed || bad "jwm: a click outside closes the menu"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
  until_true menu_open && reopened=$((reopened + 1))
  xdotool key Escape
  until_true menu_closed || bad "jwm: Escape closes the menu"
done
expect "jwm: after a click outside, the next right click opens the menu" 5 "$reopened"
say exit
end_tray
stop "$XVFB_PID"

# Two monitors side by side, their boundary just right of the icon: the
# menu opens inside the icon's monitor, not across (the layout is asked for
# at each opening, for the next).
start_xvfb -screen 0 1280x720x24
icon_in "two monitors" "${TRAYER[@]/right/center}"
edge=$((X + WIDTH / 2 + 60))
xrandr --setmonitor LEFT "$edge/100x720/100+0+0" screen >/dev/null
xrandr --setmonitor RIGHT "$((1280 - edge))/100x720/100+$edge+0" none >/dev/null
open_menu menu-monitors
xdotool key Escape
until_true menu_closed || bad "two monitors: the menu closes"
open_menu menu-monitors
expect "two monitors: the menu stays on the icon's" "yes" "$([ $((MX + MWIDTH)) -le "$edge" ] && echo yes)"
xdotool key Escape
until_true menu_closed || bad "two monitors: the menu closes"
say exit
end_tray
stop "$XVFB_PID"

# A desktop at twice the scale (Xft.dpi 192): the menu twice as large.
start_xvfb -screen 0 1280x720x24
xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER $'Xft.dpi:\t192\n'
icon_in 2x "${TRAYER[@]}"
open_menu menu-2x
read -r w1 h1 <<<"$MENU_SIZE"
expect "2x: the menu is twice the size" "$((w1 * 2)) $((h1 * 2))" "$MWIDTH $MHEIGHT"
xdotool mousemove $((MX + 40)) $((MY + 2 * (3 + 21 + 10))) click 1
expect "2x: an entry chosen by the pointer reaches the game" "command open_settings" "$(wait_line "$TOUT" .)"
until_true menu_closed || bad "2x: the menu closes"
say exit
end_tray
# A Japanese player: the menu the tray draws speaks Japanese, two cells a
# character; its widest label has 13 characters, 26 cells.
stop "$XVFB_PID"
start_xvfb -screen 0 1280x720x24
{ export LC_ALL=ja_JP.UTF-8; } 2>/dev/null  # (no such locale here: the tray needs none)
icon_in Japanese "${TRAYER[@]}"
{ unset LC_ALL; } 2>/dev/null
open_menu menu-ja
expect "Japanese: as wide as its widest label" "$((26 * 6 + 2 * 12 + 2))" "$MWIDTH"
expect "Japanese: its text is drawn" "yes" \
  "$(convert "$RUNTIME/menu-ja.png" -format '%[fx:minima.r < 0.2 && mean.r > 0.7]' info: | sed 's/^1$/yes/')"
xdotool key Down Down Return
expect "Japanese: an entry chosen by the keyboard reaches the game" "command open_settings" "$(wait_line "$TOUT" .)"
say exit
end_tray
stop "$PANEL_PID"

# A system tray that docks the icon at odd sizes and leaves them so
# (x11_probe fake-tray): drawn at each size it is given, never a crash.
stop "$XVFB_PID"
start_xvfb -screen 0 1280x720x24
icon_in "odd sizes" "$PROBE" fake-tray 1 1
icon_drawn() {
  geometry "$W"
  [ "$WIDTH $HEIGHT" = "$1" ] || return 1
  [ "$1" = "1 1" ] && return 0  # too small to tell colours apart
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$RUNTIME/odd.png" &&
    [ "$(convert "$RUNTIME/odd.png" -format '%[fx:mean.g > mean.r]' info:)" = 1 ]
}
for size in "1 1" "3 29" "29 3" "17 23" "22 22" "64 64"; do
  # shellcheck disable=SC2086
  "$PROBE" resize "$W" $size
  until_true icon_drawn "$size" && ok "odd size $size: drawn" || bad "odd size $size: drawn" "$WIDTH $HEIGHT"
done
kill -0 "$TRAY_PID" && ok "odd sizes: the tray runs on" || bad "odd sizes: the tray runs on"
say exit
end_tray
finish
