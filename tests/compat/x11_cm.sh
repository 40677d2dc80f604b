#!/usr/bin/env bash
# One X11 compositing manager's row of the compatibility matrix: the band
# under openbox with the compositor drawing shadows where it can. The band's
# window must be transparent and cast no shadow into the game's area.
# Usage: x11_cm.sh OUT COMPOSITOR path/to/mossgrove-dock path/to/x11_probe
COMPAT_OUT=$1 COMPONENT=$2
DOCK=$(realpath "$3")
PROBE=$(realpath "$4")
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
unset WAYLAND_DISPLAY
COLUMNS_CM=(band transparent no-shadow release)

case $COMPONENT in
picom) pkg=picom cm=(picom --backend xrender -c) ;;
xcompmgr) pkg=xcompmgr cm=(xcompmgr -c) ;;
*) echo "unknown compositor $COMPONENT" >&2; exit 2 ;;
esac

# grey X Y: the grey level of one pixel of the last screenshot.
grey() { convert "$RUNTIME/shot.png" -format "%[fx:int(255*p{$1,$2}.r+0.5)]" info:; }

start_xvfb -screen 0 1920x1200x24
xsetroot -solid '#808080'
start_openbox
"${cm[@]}" >"$RUNTIME/cm.log" 2>&1 &
track $!
"$PROBE" wait-cm || not_started "$COMPONENT did not take the compositor selection"

# A plain window shows that shadows are on: the rows above it darken.
"$PROBE" make-window 300,300,400,200 >/dev/null
start_dock --edge bottom --thickness 40 --monitor 0,0,1920,1200
expect_cell band "band 0 1160 1920 40" "$(wait_line "$DOUT" .)"
box=$(xwininfo -id "$(dock_window)" | awk '/Absolute upper-left Y/{y=$4} /Height:/{h=$2} /Depth:/{d=$2} END{print y, h, d}')
expect_cell transparent "1199 1 32" "$box"
# The compositor paints on its own schedule: a screenshot taken before it
# has painted the grey desktop (all black), or without the shadow beside the
# plain window, is taken again.
for _ in $(seq 50); do
  import -window root "$RUNTIME/shot.png"
  above=$(grey 500 290)
  [ "$(grey 500 100)" -eq 128 ] && [ "$above" -lt 128 ] && break
  sleep 0.1
done
rows=$(for y in 1120 1135 1150 1155 1159; do printf '%s ' "$(grey 500 $y)"; done)
expect_cell no-shadow "128 128 128 128 128 " "$rows"
if [ "$above" -ge 128 ]; then
  note "$COMPONENT drew no shadow beside a plain window here ($above above it), so the check shows only that nothing darkens the game's area."
fi
convert "$RUNTIME/shot.png" -crop 1920x400+0+800 +repage -resize 50% "$COMPAT_OUT/shots/$ROW.png"
end_dock
expect_cell release "exit 0" "$GOT"
end_row cm "$(version $pkg)" "${COLUMNS_CM[@]}"
