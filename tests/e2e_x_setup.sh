#!/usr/bin/env bash
# Both programs against a hostile X server (tests/fake_x_server.py) whose
# set-up answer's counts (vendor, formats, screens, depths, visuals) run
# past its end: one error line from the dock, a warning and no icon from
# the tray, which runs on; never a read past the answer (the sanitizer
# build would stop there).
# Usage: e2e_x_setup.sh path/to/mossgrove-dock path/to/mossgrove-tray path/to/fake_desktop
DOCK=$(realpath "$1")
TRAY=$(realpath "$2")
DESKTOP=$(realpath "$3")
HERE=$(realpath "$(dirname "$0")")
# shellcheck source=lib.sh
. "$HERE/lib.sh"

# fake_x SHAPE: the hostile server; sets DISPLAY.
fake_x() {
  local out=$RUNTIME/fakex.$RANDOM
  mkfifo "$out"
  python3 "$HERE/fake_x_server.py" "$1" >"$out" &
  track $!
  local n
  read -r -t 20 n <"$out" || bad "the fake X server starts"
  rm -f "$out"
  export DISPLAY=:$n
}

start_bus
start_desktop --watcher none --notifications none
start_game
for shape in vendor formats screens depths visuals; do
  fake_x "$shape"
  got=$("$DOCK" --edge bottom --thickness 40 --monitor 0,0,1280,720 </dev/null 2>"$RUNTIME/dock.err"; echo "exit $?")
  expect "dock, $shape past the end: one error line" \
    "error failed the X server's set-up answer is malformed: $(case $shape in
      vendor | formats) echo "the vendor or the pixmap formats run past its end" ;;
      screens) echo "a screen runs past its end" ;;
      depths) echo "a depth runs past its end" ;;
      visuals) echo "a depth's visuals run past its end" ;;
    esac)"$'\nexit 1' "$got"
  start_tray --xembed --game-pid "$GAME_PID" -- true
  expect "tray, $shape past the end: ready, no icon" $'ready notify\nicon hidden' \
    "$(wait_line "$TOUT" . && wait_line "$TOUT" .)"
  say exit
  end_tray
  expect "tray, $shape past the end: a clean end" "exit 0" "$GOT"
done
check "the tray said why, once a try" grep -q "the X11 system tray: the X server's set-up answer is malformed" \
  "$RUNTIME/tray.err"
finish
