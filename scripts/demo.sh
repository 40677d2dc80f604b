#!/usr/bin/env bash
# The programs' main job, shown on a headless desktop: mossgrove-dock reserves
# a band on the right one of two monitors under a real window manager, and
# the work area and a maximised window make room for it. Saves screenshots
# under out/.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
scripts/install-deps.sh e2e
cmake -S . -B build -G Ninja >/dev/null
ninja -C build mossgrove-dock mossgrove-tray x11_probe example_sdl2 >/dev/null
DOCK=$ROOT/build/mossgrove-dock
PROBE=$ROOT/build/x11_probe
mkdir -p out
# shellcheck source=../tests/lib.sh
. tests/lib.sh
unset WAYLAND_DISPLAY

say() { printf '\n== %s\n' "$*"; }

say "headless X11 desktop: Xvfb 3840x1200, openbox, two monitors"
start_xvfb -screen 0 3840x1200x24
start_openbox
xrandr --setmonitor LEFT 1920/508x1200/317+0+0 screen >/dev/null
xrandr --setmonitor RIGHT 1920/508x1080/285+1920+120 none >/dev/null
xsetroot -solid '#3b6e4f'
xrandr --listmonitors
echo "work area before: $(xprop -root _NET_WORKAREA | cut -d' ' -f3-6)"

G=$("$PROBE" make-window 2100,300,600,200)
wait_prop -root _NET_CLIENT_LIST "$G" >/dev/null

say "mossgrove-dock --edge bottom --thickness 120 --monitor 1920,120,1920,1080"
start_dock --edge bottom --thickness 120 --monitor 1920,120,1920,1080
echo "dock says: $(wait_line "$DOUT" .)"
wait_prop -root _NET_WORKAREA '= 0, 0, 3840, 1080' >/dev/null
echo "work area while held: $(xprop -root _NET_WORKAREA | cut -d' ' -f3-6)"
D=$(xdotool search --classname '^mossgrove-dock$' | head -1)
xprop -id "$D" _NET_WM_STRUT_PARTIAL _NET_WM_STRUT _NET_WM_WINDOW_TYPE | sed 's/^/  /'
wmctrl -i -r "$G" -b add,maximized_vert,maximized_horz
wait_prop "$G" _NET_WM_STATE MAXIMIZED_VERT >/dev/null
echo "a maximised window on the right monitor: $(xwininfo -id "$G" | awk '/Absolute upper-left Y/{y=$4} /Height:/{h=$2} END{print "rows " y " to " y + h - 1 " (the band starts at row 1080)"}')"
import -window root out/demo-x11.png
echo "screenshot: out/demo-x11.png"

say "the game closes the dock's standard input"
end_dock
echo "dock: $GOT"
wait_prop -root _NET_WORKAREA '= 0, 0, 3840, 1200' >/dev/null
echo "work area after: $(xprop -root _NET_WORKAREA | cut -d' ' -f3-6)"

say "mossgrove-dock --x11-overlay $G"
"$DOCK" --x11-overlay "$G" && echo "exit code: $?"
xprop -id "$G" _NET_WM_WINDOW_TYPE _GTK_FRAME_EXTENTS _COMPTON_SHADOW | sed 's/^/  /'

say "an error: a monitor outside the screen"
"$DOCK" --edge top --thickness 40 --monitor 3000,0,1920,1080 </dev/null || echo "exit code: $?"

say "headless Wayland desktop: sway with two outputs, the right one at scale 2"
unset DISPLAY
start_sway demo "HEADLESS-1 mode 1920x1080 position 0 0 scale 1" "HEADLESS-2 mode 1920x1080 position 1920 0 scale 2"
export XDG_RUNTIME_DIR=$SWAY_DIR WAYLAND_DISPLAY=wayland-1
swaymsg_ 'focus output HEADLESS-2; workspace 2' >/dev/null
echo "workspaces before (output x y w h):"
workspaces | sort | sed 's/^/  /'

say "mossgrove-dock --edge bottom --thickness 60 --monitor 1920,0,960,540"
start_dock --edge bottom --thickness 60 --monitor 1920,0,960,540
echo "dock says: $(wait_line "$DOUT" .)"
echo "workspaces while held:"
workspaces | sort | sed 's/^/  /'

say "SIGTERM"
kill -TERM $DOCK_PID
end_dock keep-input
echo "dock: $GOT"
echo "workspaces after:"
workspaces | sort | sed 's/^/  /'
stop_sway

say "the SDL2 example game on headless sway, with both helpers through the client library"
scripts/demo_game.sh build/example_sdl2
