#!/usr/bin/env bash
# mossgrove-dock against a real X server (Xvfb), a strut-honouring window
# manager (openbox) and a compositing manager (xcompmgr).
# Usage: e2e_dock_x11.sh path/to/mossgrove-dock path/to/x11_probe
DOCK=$(realpath "$1")
PROBE=$(realpath "$2")
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
unset WAYLAND_DISPLAY

# run_dock ARGS...: runs the dock to its end with stdin closed; prints its
# output and "exit N".
run_dock() {
  local rc=0
  "$DOCK" "$@" </dev/null 2>"$RUNTIME/dock.err" || rc=$?
  echo "exit $rc"
}

# window_box WINDOW: "x y w h depth" on the screen, then its bounding shape's extents.
window_box() {
  xwininfo -shape -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2}
    /Height:/{h=$2} /Depth:/{d=$2} /Window shape extents:/{s=$4} /No window shape/{s="unshaped"} END{print x, y, w, h, d, s}'
}

# --- no display at all -------------------------------------------------------
got=$(env -u DISPLAY -u WAYLAND_DISPLAY "$DOCK" --edge top --thickness 10 --monitor 0,0,100,100 </dev/null)
expect "no display: unsupported" "error unsupported neither WAYLAND_DISPLAY nor DISPLAY is set" "$got"
got=$(env -u DISPLAY WAYLAND_DISPLAY=wayland-x "$DOCK" --x11-overlay 0x2a; echo "exit $?")
expect "overlay without DISPLAY" $'error unsupported DISPLAY is not set\nexit 3' "$got"
got=$(DISPLAY=:999 run_dock --edge top --thickness 10 --monitor 0,0,100,100)
expect "unreachable display" $'error failed connect to X display ":999": connection error (socket, pipe or stream error)\nexit 1' "$got"
got=$("$DOCK" --help 2>/dev/null; echo "exit $?")
expect "help" $'error failed flag: help requested\nexit 2' "$got"

# --- Xvfb without a window manager -------------------------------------------
start_xvfb -screen 0 3840x1200x24
got=$(run_dock --edge bottom --thickness 40 --monitor 0,0,1920,1200)
expect "no window manager: unsupported" $'error unsupported the X11 window manager does not support _NET_WM_STRUT_PARTIAL\nexit 3' "$got"
"$PROBE" set-supported _NET_WM_STRUT _NET_WM_STATE
got=$(run_dock --edge bottom --thickness 40 --monitor 0,0,1920,1200)
expect "supported list without the partial strut" $'error unsupported the X11 window manager does not support _NET_WM_STRUT_PARTIAL\nexit 3' "$got"
expect "no window left behind" "" "$(dock_window)"
# A window manager that is starting: its check window is up, its list not
# yet. One that never lists the strut is unsupported after 2 s; one that
# lists it while the dock waits gets the band.
"$PROBE" set-check "$("$PROBE" make-window 0,0,1,1)"
start=$(date +%s%N)
dock_once --edge bottom --thickness 40 --monitor 0,0,1920,1200
took=$((($(date +%s%N) - start) / 1000000))
expect "a starting window manager that never lists the strut" \
  $'error unsupported the X11 window manager does not support _NET_WM_STRUT_PARTIAL\nexit 3' "$GOT"
if [ "$took" -ge 2000 ]; then ok "it was waited for 2 s ($took ms)"; else bad "it was waited for 2 s" "$took ms"; fi
start_dock --edge bottom --thickness 40 --monitor 0,0,1920,1200
"$PROBE" set-supported _NET_WM_STRUT _NET_WM_STRUT_PARTIAL
expect "a starting window manager that lists the strut: the band" "band 0 1160 1920 40" "$(wait_line "$DOUT" '.')"
end_dock
expect "and its release" "exit 0" "$GOT"
# With the strut atom listed but no window manager, nobody rewrites what the
# dock sets, so its own properties can be read back exactly.
"$PROBE" set-supported _NET_WM_STRUT _NET_WM_STRUT_PARTIAL
start_dock --edge bottom --thickness 40 --monitor 0,0,1920,1200
expect "band without a window manager" "band 0 1160 1920 40" "$(wait_line "$DOUT" '.')"
W=$(dock_window)
expect "dock properties" \
  "$(printf '%s\n' '_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DOCK' '_NET_WM_DESKTOP(CARDINAL) = 4294967295' \
    '_NET_WM_STATE(ATOM) = _NET_WM_STATE_BELOW, _NET_WM_STATE_STICKY, _NET_WM_STATE_SKIP_TASKBAR, _NET_WM_STATE_SKIP_PAGER' \
    'WM_CLASS(STRING) = "mossgrove-dock", "mossgrove-dock"' '_COMPTON_SHADOW(CARDINAL) = 0')" \
  "$(xprop -id "$W" _NET_WM_WINDOW_TYPE _NET_WM_DESKTOP _NET_WM_STATE WM_CLASS _COMPTON_SHADOW)"
expect "no input focus" "Client accepts input or input focus: False" "$(xprop -id "$W" WM_HINTS | sed -n 's/^[[:space:]]*//;2p')"
expect "WM_CLASS bytes" "6d6f737367726f76652d646f636b006d6f737367726f76652d646f636b00" \
  "$(xprop -id "$W" -f WM_CLASS 8x WM_CLASS | sed 's/.*= //; s/0x\([0-9a-f]\)\b/0x0\1/g; s/0x//g; s/, //g')"
end_dock
expect "released" "exit 0" "$GOT"
stop "$XVFB_PID"

# --- Xvfb with openbox and two monitors --------------------------------------
start_xvfb -screen 0 3840x1200x24
start_openbox
xrandr --setmonitor LEFT 1920/508x1200/317+0+0 screen >/dev/null
xrandr --setmonitor RIGHT 1920/508x1080/285+1920+120 none >/dev/null

expect "monitor name: right" "RIGHT" "$("$PROBE" monitor-name 2000,200,100,100)"
expect "monitor name: tie goes to the first" "LEFT" "$("$PROBE" monitor-name 1820,200,200,100)"
expect "monitor name: no overlap" "" "$("$PROBE" monitor-name 5000,0,100,100)"
expect "monitor name: DISPLAY unset" "" "$(env -u DISPLAY "$PROBE" monitor-name 0,0,100,100)"

# A band along each edge of the right monitor: edge|band line|partial strut|strut.
bands=(
  "bottom|band 1920 1160 1920 40|0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 1920, 3839|0, 0, 0, 40"
  "top|band 1920 120 1920 40|0, 0, 160, 0, 0, 0, 0, 0, 1920, 3839, 0, 0|0, 0, 160, 0"
)
# start_band ROW: starts the dock for that row and checks its line and
# struts; sets W to its window.
start_band() {
  local edge line partial strut
  IFS='|' read -r edge line partial strut <<<"$1"
  start_dock --edge "$edge" --thickness 40 --monitor 1920,120,1920,1080
  expect "$edge band line" "$line" "$(wait_line "$DOUT" '.')"
  W=$(dock_window)
  expect "$edge partial strut" "_NET_WM_STRUT_PARTIAL(CARDINAL) = $partial" "$(xprop -id "$W" _NET_WM_STRUT_PARTIAL)"
  expect "$edge strut" "_NET_WM_STRUT(CARDINAL) = $strut" "$(xprop -id "$W" _NET_WM_STRUT)"
}

start_band "${bands[0]}"
expect "opaque window over the band, shaped to its outer row" "1920 1160 1920 40 24 1920x1+0+39" "$(window_box "$W")"
if wait_prop -root _NET_WORKAREA '= 0, 0, 3840, 1160' >/dev/null; then ok "work area shrinks"; else bad "work area shrinks" "$(xprop -root _NET_WORKAREA)"; fi

# A maximised window on the right monitor keeps out of the band.
V=$("$PROBE" make-window 2000,300,400,200)
wait_prop -root _NET_CLIENT_LIST "$V" >/dev/null || bad "the window is managed"
wmctrl -i -r "$V" -b add,maximized_vert,maximized_horz
wait_prop "$V" _NET_WM_STATE 'MAXIMIZED_VERT' >/dev/null
bottom=$(xwininfo -id "$V" | awk '/Absolute upper-left Y/{y=$4} /Height:/{h=$2} END{print y + h}')
if [ "$bottom" -le 1160 ] && [ "$bottom" -gt 1100 ]; then ok "maximised window stops at the band ($bottom)"; else bad "maximised window stops at the band" "bottom edge $bottom"; fi

end_dock
expect "end of input releases" "exit 0" "$GOT"
if wait_prop -root _NET_WORKAREA '= 0, 0, 3840, 1200' >/dev/null; then ok "work area comes back"; else bad "work area comes back"; fi
expect "window destroyed" "" "$(dock_window)"

start_band "${bands[1]}"
kill -TERM "$DOCK_PID"
end_dock keep-input
expect "SIGTERM releases" "exit 0" "$GOT"

got=$("$DOCK" --edge bottom --thickness 20 --monitor 0,0,1920,1200 </dev/null | :; echo "exit ${PIPESTATUS[0]}")
expect "output closed by the game" "exit 0" "$got"
got=$("$DOCK" --edge bottom --thickness 20 --monitor 0,0,1920,1200 </dev/null; echo "exit $?")
expect "input closed at start" $'band 0 1180 1920 20\nexit 0' "$got"

for m in 1921,0,1920,1200 0,1,3840,1200 -1,0,100,100 0,0,65536,100; do
  IFS=, read -r x y w h <<<"$m"
  got=$(run_dock --edge bottom --thickness 20 --monitor "$m")
  expect "monitor $m outside the screen" "error failed the monitor $x,$y ${w}x$h lies outside the 3840x1200 X screen"$'\nexit 1' "$got"
done
got=$(run_dock --edge bottom --thickness 20 --monitor 0,0,3840,1200)
expect "monitor equal to the screen" $'band 0 1180 3840 20\nexit 0' "$got"

# --- overlay marking ---------------------------------------------------------
O=$("$PROBE" make-window 10,10,300,100)
got=$("$DOCK" --x11-overlay "$O"; echo "exit $?")
expect "overlay marked, nothing written" "exit 0" "$got"
expect "overlay properties" \
  "$(printf '%s\n' '_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DOCK' '_GTK_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0' '_COMPTON_SHADOW(CARDINAL) = 0')" \
  "$(xprop -id "$O" _NET_WM_WINDOW_TYPE _GTK_FRAME_EXTENTS _COMPTON_SHADOW)"
got=$(WAYLAND_DISPLAY=wayland-nowhere "$DOCK" --x11-overlay "$O"; echo "exit $?")
expect "overlay ignores WAYLAND_DISPLAY" "exit 0" "$got"
got=$("$DOCK" --x11-overlay 0x3fffff0; echo "exit $?")
expect "overlay of a missing window" \
  $'error failed set _NET_WM_WINDOW_TYPE: X error BadWindow (code 3) on ChangeProperty, resource 0x3fffff0\nexit 1' "$got"

# --- root resize -------------------------------------------------------------
start_dock --edge bottom --thickness 40 --monitor 0,0,1920,900
expect "band before resize" "band 0 860 1920 40" "$(wait_line "$DOUT" '.')"
W=$(dock_window)
INSIDE=("$DOCK_PID" "$HOLD_PID" "$DOUT")
expect "strut before resize" "_NET_WM_STRUT(CARDINAL) = 0, 0, 0, 340" "$(xprop -id "$W" _NET_WM_STRUT)"
start_dock --edge bottom --thickness 40 --monitor 1920,120,1920,1080
expect "band of the right monitor" "band 1920 1160 1920 40" "$(wait_line "$DOUT" '.')"
xrandr --newmode 3000x1000 0 3000 0 0 0 1000 0 0 0 2>/dev/null
xrandr --addmode screen 3000x1000 && xrandr --output screen --mode 3000x1000
expect "monitor pushed outside by the resize" \
  "error failed the monitor 1920,120 1920x1080 lies outside the 3000x1000 X screen" "$(wait_line "$DOUT" '.')"
end_dock
expect "its exit code" "exit 1" "$GOT"
if wait_prop "$W" _NET_WM_STRUT '= 0, 0, 0, 140$' >/dev/null; then ok "struts follow the new height"; else bad "struts follow the new height" "$(xprop -id "$W" _NET_WM_STRUT)"; fi
expect "partial strut after resize" "_NET_WM_STRUT_PARTIAL(CARDINAL) = 0, 0, 0, 140, 0, 0, 0, 0, 0, 0, 0, 1919" \
  "$(xprop -id "$W" _NET_WM_STRUT_PARTIAL)"
DOCK_PID=${INSIDE[0]} HOLD_PID=${INSIDE[1]} DOUT=${INSIDE[2]}
end_dock
expect "no second band line after resize" "exit 0" "$GOT"

# --- the X server goes away while holding ------------------------------------
start_dock --edge bottom --thickness 40 --monitor 0,0,1920,900
wait_line "$DOUT" '^band' >/dev/null
kill -KILL "$XVFB_PID"
wait "$XVFB_PID" 2>/dev/null
got=$(wait_line "$DOUT" '.')
expect "X server gone" "error failed lost the connection to the X server" "$got"
end_dock keep-input
expect "exit code after losing X" "exit 1" "$GOT"

# --- with a compositing manager ----------------------------------------------
start_xvfb -screen 0 3840x1200x24
start_openbox
xcompmgr >"$RUNTIME/xcompmgr.log" 2>&1 &
track $!
"$PROBE" wait-cm || bad "xcompmgr owns the selection"
start_dock --edge bottom --thickness 40 --monitor 1920,120,1920,1080
expect "band with a compositor" "band 1920 1160 1920 40" "$(wait_line "$DOUT" '.')"
expect "transparent one-row window on the outer row" "1920 1199 1920 1 32 unshaped" "$(window_box "$(dock_window)")"
end_dock
expect "released" "exit 0" "$GOT"
stop "$XVFB_PID"

# --- no 32-bit visual, no RANDR ----------------------------------------------
start_xvfb -screen 0 3840x1200x24 -extension Composite -extension RANDR
start_openbox
expect "monitor name without RANDR" "" "$("$PROBE" monitor-name 0,0,100,100)"
start_dock --edge top --thickness 30 --monitor 0,0,1920,1200
expect "band without 32-bit visuals" "band 0 0 1920 30" "$(wait_line "$DOUT" '.')"
expect "opaque window shaped to the top row" "0 0 1920 30 24 1920x1+0+0" "$(window_box "$(dock_window)")"
end_dock
expect "released" "exit 0" "$GOT"

# --- a stopped X server holds the dock in no phase ---------------------------
# Stopped before the dock starts: the end of input ends the connection's
# wait, and there is nothing to release.
kill -STOP "$XVFB_PID"
start_dock --edge top --thickness 30 --monitor 0,0,1920,1200
end_dock
expect "stopped at start-up: the end of input ends it" "exit 0" "$GOT"
# Stopped while the band is held: SIGTERM ends it, and the release that the
# server cannot confirm is said.
kill -CONT "$XVFB_PID"
start_dock --edge top --thickness 30 --monitor 0,0,1920,1200
expect "band before the server stops" "band 0 0 1920 30" "$(wait_line "$DOUT" '.')"
kill -STOP "$XVFB_PID"
kill -TERM "$DOCK_PID"
end_dock keep-input
expect "stopped while held: SIGTERM ends it" \
  $'error failed destroy dock window: context deadline exceeded\nexit 1' "$GOT"
kill -CONT "$XVFB_PID"

finish
