#!/usr/bin/env bash
# One X11 system tray's row of the compatibility matrix (trays that take
# XEmbed icons and run no StatusNotifierWatcher): mossgrove-tray --xembed on
# Xvfb with a private session bus; the icon embedded and drawn, clicked, its
# own menu chosen from by pointer and keyboard, greyed while the game does
# not answer, and the panel restarted.
# Usage: xembed_tray.sh OUT TRAY path/to/mossgrove-tray path/to/x11_probe
COMPAT_OUT=$1 COMPONENT=$2
TRAY=$(realpath "$3")
PROBE=$(realpath "$4")
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
unset WAYLAND_DISPLAY
COLUMNS_XEMBED=(embedded icon click menu-pointer menu-keys own not-responding restart)

start_bus
start_xvfb -screen 0 1280x800x24
xsetroot -solid '#202020'
# Per tray: start_panel (sets PANEL_PID) and, for trays that are part of
# their window manager, no openbox.
case $COMPONENT in
trayer)
  pkg=trayer
  start_openbox
  start_panel() {
    trayer --edge bottom --align right --widthtype pixel --width 160 --height 28 --transparent false \
      >>"$RUNTIME/panel.log" 2>&1 &
    PANEL_PID=$!
  }
  ;;
tint2 | tint2-picom)
  pkg=tint2
  start_openbox
  # With a compositor tint2 offers a 32-bit visual: the icon's own alpha.
  if [ "$COMPONENT" = tint2-picom ]; then
    picom --backend xrender >>"$RUNTIME/picom.log" 2>&1 &
    track $!
    "$PROBE" wait-cm || bad "picom did not start"
  fi
  printf '%s\n' 'panel_items = S' 'panel_position = bottom right horizontal' 'panel_size = 200 30' \
    'background_color = #3a3a3a 100' 'systray_padding = 4 2 4' 'systray_icon_size = 24' >"$RUNTIME/tint2rc"
  start_panel() { tint2 -c "$RUNTIME/tint2rc" >>"$RUNTIME/panel.log" 2>&1 & PANEL_PID=$!; }
  ;;
polybar)
  pkg=polybar
  start_openbox
  printf '%s\n' '[bar/main]' 'width = 100%' 'height = 28' 'bottom = true' 'background = #2b2b2b' \
    'foreground = #dddddd' 'modules-left = title' 'tray-position = right' 'tray-maxsize = 22' \
    '[module/title]' 'type = custom/text' 'content = polybar' >"$RUNTIME/polybar.ini"
  start_panel() { polybar -c "$RUNTIME/polybar.ini" main >>"$RUNTIME/panel.log" 2>&1 & PANEL_PID=$!; }
  ;;
i3bar)
  pkg=i3-wm
  # i3 starts its bar; both restart together.
  printf '%s\n' 'font pango:monospace 8' 'bar {' '  position bottom' '}' >"$RUNTIME/i3.config"
  start_panel() { i3 -c "$RUNTIME/i3.config" >>"$RUNTIME/panel.log" 2>&1 & PANEL_PID=$!; }
  ;;
awesome)
  pkg=awesome
  # Its default configuration's top bar holds the system tray.
  start_panel() { awesome >>"$RUNTIME/panel.log" 2>&1 & PANEL_PID=$!; }
  ;;
*) echo "unknown system tray $COMPONENT" >&2; exit 2 ;;
esac

start_panel
track "$PANEL_PID"
"$PROBE" wait-tray ||
  { not_started "$COMPONENT did not start" "$(tail -3 "$RUNTIME/panel.log")"; end_row xembed "$(version $pkg)" "${COLUMNS_XEMBED[@]}"; exit; }

# open_menu NAME: a right click on the icon; once the popup shows, sets MX
# MY MWIDTH MHEIGHT and keeps a picture of it and the icon as NAME.
open_menu() {
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
  until_true menu_open || return 1
  geometry "$(menu_window)" M
  local x0=$((MX < X ? MX : X)) y0=$((MY < Y ? MY : Y))
  local x1=$((MX + MWIDTH > X + WIDTH ? MX + MWIDTH : X + WIDTH)) y1=$((MY + MHEIGHT > Y + HEIGHT ? MY + MHEIGHT : Y + HEIGHT))
  import -window root -crop "$((x1 - x0 + 16))x$((y1 - y0 + 16))+$((x0 - 8 < 0 ? 0 : x0 - 8))+$((y0 - 8 < 0 ? 0 : y0 - 8))" \
    "$RUNTIME/$1.png"
}

start_game
LANG=$MENU_LANG start_tray --xembed --game-pid "$GAME_PID" --title "Keepers of Mossgrove" --entry "pause=$OWN_LABEL" -- true
expect "$COMPONENT: ready" "ready notify" "$(wait_line "$TOUT" .)"
say heartbeat  # ten seconds without another: not responding
line=$(wait_line "$TOUT" .)
[ "$line" = "icon hidden" ] && line=$(wait_line "$TOUT" .)
W=$(icon_window)
parent=$(xwininfo -id "${W:-0}" -tree 2>/dev/null | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p')
root=$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')
if [ "$line" = "icon shown" ] && [ -n "$parent" ] && [ "$parent" != "$root" ]; then
  cell embedded pass
else
  cell embedded fail "said: $line; parent: ${parent:-none}"
fi
geometry "$W"
import -window root -crop "$((WIDTH + 16))x$((HEIGHT + 16))+$((X - 8))+$((Y - 8))" "$RUNTIME/icon.png"
convert "$RUNTIME/icon.png" -scale 400% "$COMPAT_OUT/shots/$ROW-icon.png"
depth=$(xwininfo -id "${W:-0}" 2>/dev/null | awk '/Depth:/{print $2}')
if [ "$(convert "$RUNTIME/icon.png" -fuzz 12% "${HILL_ONLY[@]}" -format '%[fx:int(mean*w*h)]' info:)" -ge 4 ]; then
  cell icon pass "${WIDTH}x$HEIGHT, depth $depth"
  [ "$depth" != 32 ] || note "$COMPONENT offers a 32-bit visual: the icon is drawn with its own alpha over the panel."
else
  cell icon fail "no icon drawn in its ${WIDTH}x$HEIGHT"
fi
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
expect_cell click "command open_panel" "$(wait_line "$TOUT" .)"

if open_menu menu; then
  cp "$RUNTIME/menu.png" "$COMPAT_OUT/shots/$ROW.png"
  xdotool mousemove $((MX + 20)) $((MY + 3 + 21 + 10)) click 1
  expect_cell menu-pointer "command open_settings" "$(wait_line "$TOUT" .)"
else
  cell menu-pointer fail "no menu opened"
fi
if open_menu menu2; then
  xdotool key Down Down Return
  expect_cell menu-keys "command open_settings" "$(wait_line "$TOUT" .)"
else
  cell menu-keys fail "no menu opened"
fi
# The game's own entry, the fifth, below the fixed ones; a heartbeat first,
# so that however slow the machine the entry is not greyed yet.
say heartbeat
if open_menu own; then
  xdotool key Down Down Down Down Down Return
  expect_cell own "command pause" "$(wait_line "$TOUT" .)"
else
  cell own fail "no menu opened"
fi

# No heartbeat since the first: the icon's name says so (the title and
# more, in any language), the menu greys.
if wait_prop "$W" WM_NAME 'Mossgrove [^"]' >/dev/null && open_menu hung; then
  cp "$RUNTIME/hung.png" "$COMPAT_OUT/shots/$ROW-not-responding.png"
  # "Open adventure panel", greyed, below the status line and its separator.
  xdotool mousemove $((MX + 20)) $((MY + 3 + 21 + 7 + 10)) click 1
  xdotool key Escape
  until_true menu_closed
  HUNG=yes
else
  cell not-responding fail "no greyed menu"
fi
say heartbeat

# The panel restarts: the icon leaves with it and comes back.
stop "$PANEL_PID"
# A panel under load can take a while to go.
line=$(wait_line "$TOUT" . 30)
# Had the greyed entry done anything, its command would have come first.
[ -n "${HUNG:-}" ] && expect_cell not-responding "icon hidden" "$line"
start_panel
track "$PANEL_PID"
line=$(wait_line "$TOUT" . 30)
W=$(icon_window)
if [ "$line" = "icon shown" ] && [ -n "$W" ]; then
  cell restart pass
elif [ -z "$line" ] && ! "$PROBE" wait-tray; then
  # Nothing to dock into: the restarted panel never took the tray's selection.
  cell restart fault "the restarted panel did not become a system tray within 40 s"
  note "$COMPONENT (Debian $COMPAT_RELEASE) restarted on a busy machine sometimes takes longer than the test waits (40 s) to become a system tray again; the tray docks as soon as one announces itself."
else
  cell restart fail "said: $line"
fi
say exit
end_tray
end_row xembed "$(version $pkg)" "${COLUMNS_XEMBED[@]}"
