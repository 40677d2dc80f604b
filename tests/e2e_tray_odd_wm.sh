#!/usr/bin/env bash
# mossgrove-tray --raise-game under a window manager that lists more
# windows than a client reads at once (5,000 that do not exist below the
# game's), types _NET_CLIENT_LIST and two windows' _NET_WM_PID as no
# standard says (format 32 with nothing in it, a string), and takes
# requests as a window manager does (x11_probe odd-wm): a click on the icon
# asks it for the game's window, at the top of its list.
# Usage: e2e_tray_odd_wm.sh path/to/mossgrove-tray path/to/fake_desktop path/to/x11_probe
TRAY=$(realpath "$1")
DESKTOP=$(realpath "$2")
PROBE=$(realpath "$3")
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

start_bus
start_desktop --watcher org.kde --notifications plain
start_xvfb -screen 0 1280x800x24
start_game
# The game's window lives while GWIN stays open.
mkfifo "$RUNTIME/gwin" "$RUNTIME/gw" "$RUNTIME/wm"
"$PROBE" game-window 100,100,600,400 "$GAME_PID" <"$RUNTIME/gwin" >"$RUNTIME/gw" &
track $!
# shellcheck disable=SC2034  # held open, never written
exec {GWIN}>"$RUNTIME/gwin" {GW}<"$RUNTIME/gw"
G=$(wait_line "$GW" '^0x')
"$PROBE" odd-wm 5000 "$G" >"$RUNTIME/wm" &
track $!
exec {WM}<"$RUNTIME/wm"
wait_line "$WM" '^ready$' >/dev/null || bad "the odd window manager starts"

start_tray --raise-game --game-pid "$GAME_PID" -- true
expect "ready" "ready notify" "$(wait_line "$TOUT" .)"
wait_line "$FOUT" '^register' >/dev/null || bad "the tray registers"
bus call "org.kde.StatusNotifierItem-$TRAY_PID-1" /StatusNotifierItem org.kde.StatusNotifierItem Activate ii 0 0
expect "the click reaches the game" "command open_panel" "$(wait_line "$TOUT" .)"
expect "the game's window asked for, from the top of a list of 5,003" "activate $G" "$(wait_line "$WM" '^activate')"
say exit
end_tray
expect "the tray ends cleanly" "exit 0" "$GOT"
finish
