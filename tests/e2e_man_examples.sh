#!/usr/bin/env bash
# The EXAMPLE sections of the rendered manual pages, run as printed: the
# tray's against a fake desktop on a private bus, the dock's on Xvfb.
# Usage: e2e_man_examples.sh BUILD_DIR (holding the programs, the rendered
# pages, fake_desktop and x11_probe)
BUILD=$(realpath "$1")
TRAY=$BUILD/mossgrove-tray DESKTOP=$BUILD/fake_desktop PROBE=$BUILD/x11_probe
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
export PATH=$BUILD:$PATH

# example PAGE: the code of the page's EXAMPLE section as man shows it.
example() {
  MANWIDTH=200 man -l "$BUILD/$1" 2>/dev/null | col -b | sed -n '/^EXAMPLE/,/^SEE ALSO/p' |
    sed -n 's/^\t   //p'
}

# The tray's: heartbeats keep the game responding, the notification's title
# and body are split at the tab, Quit ends the script and the tray.
example mossgrove-tray.1 >"$RUNTIME/tray-example.sh"
start_bus
start_desktop
bash "$RUNTIME/tray-example.sh" 2>"$RUNTIME/example.err" &
GAME_PID=$!
track $GAME_PID
line=$(wait_line "$FOUT" '^register ')
TRAY_PID=${line##*StatusNotifierItem-}
TRAY_PID=${TRAY_PID%%-*}
expect "tray example: the notification as written" \
  "notify Keepers of Mossgrove|0||Relic found|The old grove remembers.|default,Open|image-data=64,64,256,true,8,4,16384|-1" \
  "$(wait_line "$FOUT" '^notify ' | sed 's/ [0-9]*$//')"
SVC=org.kde.StatusNotifierItem-$TRAY_PID-1
tip() { bus get-property "$SVC" /StatusNotifierItem org.kde.StatusNotifierItem ToolTip; }
# Past the 10 s a game without heartbeats gets (nothing to wait on: it is
# what does not happen).
sleep 11
if [[ $(tip) != *"not responding"* ]]; then ok "tray example: still responding after 11 s"; else bad "tray example: still responding after 11 s" "$(tip)"; fi
bus call "$SVC" /MenuBar com.canonical.dbusmenu Event isvu 9 clicked i 0 0 >/dev/null
rc=0
wait $GAME_PID || rc=$?
expect "tray example: Quit ends it" 0 "$rc"
check "tray example: the tray ended" until_true gone "$TRAY_PID"
expect "tray example: nothing on standard error" "" "$(cat "$RUNTIME/example.err")"
stop_desktop

# The dock's: the band on the second monitor, released at the end.
example mossgrove-dock.1 >"$RUNTIME/dock-example.sh"
start_xvfb -screen 0 3840x1200x24
start_openbox
got=$(bash "$RUNTIME/dock-example.sh" 2>&1; echo "exit $?")
expect "dock example: the band, then a clean end" $'band 1920 1160 1920 40\nexit 0' "$got"
finish
