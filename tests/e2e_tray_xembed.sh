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

# icon_window: our icon's window, wherever it is; empty when there is none.
icon_window() { xwininfo -root -tree | awk '/"Keepers of Mossgrove": \("mossgrove-tray"/{print $1; exit}'; }
start_trayer() {
  trayer --edge bottom --align right --widthtype pixel --width 120 --height 32 --transparent false \
    >>"$RUNTIME/trayer.log" 2>&1 &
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
expect "first word: no host yet" "icon hidden" "$(wait_line "$TOUT" .)"
expect "the system tray takes the icon" "icon shown" "$(wait_line "$TOUT" .)"
W=$(icon_window)
parent=$(xwininfo -id "$W" -tree | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p')
# Its parent is the panel's socket, whose parent is the panel.
expect "embedded in the panel, not on the root window" 'WM_CLASS(STRING) = "panel", "trayer"' \
  "$(xprop -id "$(xwininfo -id "$parent" -tree | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p')" WM_CLASS)"
eval "$(xdotool getwindowgeometry --shell "$W")"
expect "a square slot as high as the panel gives" "22 30" "$WIDTH $HEIGHT"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$RUNTIME/icon.png"
expect "the icon is drawn (green crowns on a dark sky)" "yes" \
  "$(convert "$RUNTIME/icon.png" -format '%[fx:mean.g > mean.r]' info: | sed 's/^1$/yes/')"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
expect "a left click reaches the game" "command open_panel" "$(wait_line "$TOUT" .)"

stop "$TRAYER_PID"
expect "the panel ends: icon hidden" "icon hidden" "$(wait_line "$TOUT" .)"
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
say exit
end_tray
expect "exit: the tray ends cleanly" "exit 0" "$GOT"
finish
