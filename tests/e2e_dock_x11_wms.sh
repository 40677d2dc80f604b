#!/usr/bin/env bash
# mossgrove-dock under window managers that read the dock differently from
# openbox: i3 (reserves the dock window's height), jwm (lists docks in its
# taskbar unless told not to), and picom with shadows on.
# Usage: e2e_dock_x11_wms.sh path/to/mossgrove-dock path/to/x11_probe
DOCK=$(realpath "$1")
PROBE=$(realpath "$2")
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
unset WAYLAND_DISPLAY

height_of() { xwininfo -id "$1" | awk '/Height:/{print $2}'; }

# --- i3: a tiled window shrinks by the band and comes back ---------------------
start_xvfb -screen 0 1920x1080x24
printf 'font pango:monospace 8\n' >"$RUNTIME/i3.config"
i3 -c "$RUNTIME/i3.config" >"$RUNTIME/i3.log" 2>&1 &
track $!
"$PROBE" wait-root _NET_SUPPORTING_WM_CHECK || bad "i3 did not start"
V=$("$PROBE" make-window 0,0,400,300)
wait_prop -root _NET_CLIENT_LIST "$V" >/dev/null || bad "i3 manages the window"
full=$(poll_for "$(height_of "$V")" height_of "$V")
start_dock --edge bottom --thickness 40 --monitor 0,0,1920,1080
expect "i3: band line" "band 0 1040 1920 40" "$(wait_line "$DOUT" .)"
expect "i3: the tiled window loses the band" "$((full - 40))" "$(poll_for $((full - 40)) height_of "$V")"
end_dock
expect "i3: released" "exit 0" "$GOT"
expect "i3: the tiled window comes back" "$full" "$(poll_for "$full" height_of "$V")"
stop "$XVFB_PID"

# --- jwm: the dock stays out of the taskbar and pager --------------------------
start_xvfb -screen 0 1920x1080x24
printf '<?xml version="1.0"?>\n<JWM></JWM>\n' >"$RUNTIME/jwmrc"
jwm -f "$RUNTIME/jwmrc" >"$RUNTIME/jwm.log" 2>&1 &
track $!
"$PROBE" wait-root _NET_SUPPORTING_WM_CHECK _NET_WORKAREA || bad "jwm did not start"
start_dock --edge top --thickness 30 --monitor 0,0,1920,1080
expect "jwm: band line" "band 0 0 1920 30" "$(wait_line "$DOUT" .)"
W=$(dock_window)
if wait_prop -root _NET_CLIENT_LIST "$(printf '%#x' "$W")" >/dev/null; then ok "jwm: the dock is a client"; else bad "jwm: the dock is a client"; fi
state=$(xprop -id "$W" _NET_WM_STATE)
if [[ $state == *_NET_WM_STATE_SKIP_TASKBAR* && $state == *_NET_WM_STATE_SKIP_PAGER* ]]; then
  ok "jwm: skip taskbar and pager"
else
  bad "jwm: skip taskbar and pager" "$state"
fi
if wait_prop -root _NET_WORKAREA '= 0, 30, 1920, 1050' >/dev/null; then ok "jwm: work area"; else bad "jwm: work area" "$(xprop -root _NET_WORKAREA)"; fi
end_dock
expect "jwm: released" "exit 0" "$GOT"
stop "$XVFB_PID"

# --- picom with shadows: none falls into the game's area ------------------------
start_xvfb -screen 0 1920x1200x24
start_openbox
picom --backend xrender -c >"$RUNTIME/picom.log" 2>&1 &
track $!
"$PROBE" wait-cm || bad "picom owns the selection"
# gray_rows FILE Y...: the grey level at x=500 on each row.
gray_rows() {
  local f=$1 y out=()
  shift
  for y in "$@"; do out+=("$(convert "$f" -format "%[fx:int(255*p{500,$y}.r+0.5)]" info:)"); done
  echo "${out[*]}"
}
# A plain window shows that shadows are on: the rows above it darken.
"$PROBE" make-window 300,300,400,200 >/dev/null
start_dock --edge bottom --thickness 40 --monitor 0,0,1920,1200
expect "picom: band line" "band 0 1160 1920 40" "$(wait_line "$DOUT" .)"
# The compositor paints on its own schedule; a screenshot taken before it
# has painted the grey desktop (all black), or without the shadows it must
# show beside the window, is taken again.
for _ in $(seq 50); do
  import -window root "$RUNTIME/shot.png"
  read -r desktop above <<<"$(gray_rows "$RUNTIME/shot.png" 100 290)"
  [ "$desktop" -eq 128 ] && [ "$above" -lt 128 ] && break
  sleep 0.1
done
if [ "$above" -lt 128 ]; then ok "picom: shadows are on ($above above the window)"; else bad "picom: shadows are on" "$above"; fi
expect "picom: no shadow above the band" "128 128 128 128 128" "$(gray_rows "$RUNTIME/shot.png" 1120 1135 1150 1155 1159)"
end_dock
expect "picom: released" "exit 0" "$GOT"

finish
