#!/usr/bin/env bash
# One X11 compositing manager's row of the compatibility matrix: the band
# under openbox with the compositor drawing shadows where it can. The band's
# window must be transparent and cast no shadow into the game's area.
# COMPOSITOR-late: the compositor starts after the dock, stops, and starts
# again; the window must change form each time (opaque and band-high without
# a compositor), and no shadow fall from a bottom band or a top one.
# xfwm4-picom: xfwm4 with its own compositor off and picom: xfwm4 moves a
# 32-bit dock window to the screen's corner, so the one-row window there is
# an opaque one.
# Usage: x11_cm.sh OUT COMPOSITOR path/to/mossgrove-dock path/to/x11_probe
COMPAT_OUT=$1 COMPONENT=$2
DOCK=$(realpath "$3")
PROBE=$(realpath "$4")
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
unset WAYLAND_DISPLAY
COLUMNS_CM=(band transparent no-shadow release)

case $COMPONENT in
picom | picom-late) pkg=picom cm=(picom --backend xrender -c) ;;
xfwm4-picom) pkg=xfwm4 cm=(picom --backend xrender -c) ;;
xcompmgr | xcompmgr-late) pkg=xcompmgr cm=(xcompmgr -c) ;;
*) echo "unknown compositor $COMPONENT" >&2; exit 2 ;;
esac

# grey X Y: the grey level of one pixel of the last screenshot.
grey() { convert "$RUNTIME/shot.png" -format "%[fx:int(255*p{$1,$2}.r+0.5)]" info:; }

# shot_unshaded Y...: screenshots (the compositor paints on its own schedule:
# a picture before it has painted the grey desktop, or without the shadow
# beside the plain window, is taken again) until rows Y are plain grey at
# x=500; sets ROWS to their grey levels and ABOVE to the level beside the
# plain window.
shot_unshaded() {
  local want
  want=$(printf '128 %.0s' "$@")
  for _ in $(seq 50); do
    import -window root "$RUNTIME/shot.png"
    ABOVE=$(grey 500 290)
    ROWS=$(for y in "$@"; do printf '%s ' "$(grey 500 "$y")"; done)
    [ "$(grey 500 600)" -eq 128 ] && [ "$ABOVE" -lt 128 ] && [ "$ROWS" = "$want" ] && return 0
    sleep 0.1
  done
  return 1
}
# form: the dock window's "y height depth", once there is one window alone.
form() {
  local ids
  ids=$(xdotool search --classname '^mossgrove-dock$' 2>/dev/null)
  [ "$(wc -w <<<"$ids")" = 1 ] || return 1
  xwininfo -id "$ids" | awk '/Absolute upper-left Y/{y=$4} /Height:/{h=$2} /Depth:/{d=$2} END{print y, h, d}'
}
# form_is WANT: waits until the window has that form.
form_is() { for _ in $(seq 100); do [ "$(form)" = "$1" ] && return 0; sleep 0.1; done; return 1; }
start_cm() {
  "${cm[@]}" >>"$RUNTIME/cm.log" 2>&1 &
  CM_PID=$!
  track "$CM_PID"
  "$PROBE" wait-cm || not_started "$COMPONENT did not take the compositor selection"
}

start_xvfb -screen 0 1920x1200x24
xsetroot -solid '#808080'
ROW_FORM="1199 1 32"
if [ "$COMPONENT" = xfwm4-picom ]; then
  start_bus  # for its settings
  xfwm4 --compositor=off --sm-client-disable >"$RUNTIME/wm.log" 2>&1 &
  track $!
  "$PROBE" wait-root _NET_SUPPORTING_WM_CHECK || not_started "xfwm4 did not start" "$(tail -3 "$RUNTIME/wm.log")"
  # Managing a window says it has read its settings and is serving.
  V=$("$PROBE" make-window 50,50,100,100)
  wait_prop -root _NET_CLIENT_LIST "$V" >/dev/null || not_started "xfwm4 manages no window"
  ROW_FORM="1199 1 24"
else
  start_openbox
fi
if [[ $COMPONENT == *-late ]]; then
  "$PROBE" make-window 300,300,400,200 >/dev/null
  start_dock --edge bottom --thickness 40 --monitor 0,0,1920,1200
  expect_cell band "band 0 1160 1920 40" "$(wait_line "$DOUT" .)"
  # The work area, as the window manager sets it all along, from the moment
  # it has taken the band in.
  held() { [[ $(xprop -root _NET_WORKAREA) == *"= 0, 0, 1920, 1160"* ]]; }
  until_true held || bad "$COMPONENT: the work area never left the band out"
  xprop -root -spy _NET_WORKAREA >"$RUNTIME/workarea" 2>/dev/null &
  track $!
  forms=$(form)
  start_cm
  form_is "1199 1 32" && forms+=" / $(form)"
  stop "$CM_PID"
  form_is "1160 40 24" && forms+=" / $(form)"
  start_cm
  form_is "1199 1 32" && forms+=" / $(form)"
  # Each value the work area took, its first desktop's.
  areas=$(cut -d, -f1-4 "$RUNTIME/workarea" | uniq)
  expect_cell transparent "1160 40 24 / 1199 1 32 / 1160 40 24 / 1199 1 32; work area _NET_WORKAREA(CARDINAL) = 0, 0, 1920, 1160" \
    "$forms; work area ${areas//$'\n'/ | }"
  shot_unshaded 1120 1135 1150 1155 1159
  bottom=$ROWS
  convert "$RUNTIME/shot.png" -crop 1920x400+0+800 +repage -resize 50% "$COMPAT_OUT/shots/$ROW.png"
  end_dock
  expect_cell release "exit 0" "$GOT"
  # A top band, the compositor coming after it.
  stop "$CM_PID"
  start_dock --edge top --thickness 40 --monitor 0,0,1920,1200
  wait_line "$DOUT" . >/dev/null
  start_cm
  form_is "0 1 32" || bad "$COMPONENT: the top band's window did not change form"
  shot_unshaded 40 45 50 65 80
  expect_cell no-shadow "below the top band: 128 128 128 128 128 ; above the bottom band: 128 128 128 128 128 " \
    "below the top band: $ROWS; above the bottom band: $bottom"
  end_dock
  end_row cm "$(version $pkg)" "${COLUMNS_CM[@]}"
fi
start_cm

# A plain window shows that shadows are on: the rows above it darken.
"$PROBE" make-window 300,300,400,200 >/dev/null
start_dock --edge bottom --thickness 40 --monitor 0,0,1920,1200
expect_cell band "band 0 1160 1920 40" "$(wait_line "$DOUT" .)"
box=$(xwininfo -id "$(dock_window)" | awk '/Absolute upper-left Y/{y=$4} /Height:/{h=$2} /Depth:/{d=$2} END{print y, h, d}')
expect_cell transparent "$ROW_FORM" "$box"
shot_unshaded 1120 1135 1150 1155 1159
expect_cell no-shadow "128 128 128 128 128 " "$ROWS"
if [ "$ABOVE" -ge 128 ]; then
  note "$COMPONENT drew no shadow beside a plain window here ($ABOVE above it), so the check shows only that nothing darkens the game's area."
fi
convert "$RUNTIME/shot.png" -crop 1920x400+0+800 +repage -resize 50% "$COMPAT_OUT/shots/$ROW.png"
end_dock
expect_cell release "exit 0" "$GOT"
end_row cm "$(version $pkg)" "${COLUMNS_CM[@]}"
