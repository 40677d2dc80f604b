#!/usr/bin/env bash
# One X11 window manager's row of the compatibility matrix: mossgrove-dock on
# Xvfb with two RandR monitors of different heights (LEFT 1920x1200+0+0,
# RIGHT 1920x1080+1920+120), the band on the right one.
# Usage: x11_wm.sh OUT WM path/to/mossgrove-dock path/to/x11_probe
COMPAT_OUT=$1 COMPONENT=$2
DOCK=$(realpath "$3")
PROBE=$(realpath "$4")
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
unset WAYLAND_DISPLAY
COLUMNS_X11=(band on-band keeps-out workarea release overlay)

# The window manager's package and how it starts, headless and without a
# session manager or its own compositor (but for xfwm4-composite; kwin_x11
# composites when it can).
case $COMPONENT in
openbox) pkg=openbox wm=("${OPENBOX[@]}") ready=_MOSSGROVE_WM_READY ;;
i3) pkg=i3-wm wm=(i3 -c "$RUNTIME/i3.config") ;;
marco) pkg=marco wm=(marco --no-composite --sm-disable) ;;
metacity) pkg=metacity wm=(metacity --no-composite --sm-disable) ;;
xfwm4) pkg=xfwm4 wm=(xfwm4 --compositor=off --sm-client-disable) ;;
xfwm4-composite) pkg=xfwm4 wm=(xfwm4 --compositor=on --sm-client-disable) ;;
kwin_x11) pkg=kwin-x11 wm=(kwin_x11 --no-kactivities) ;;
ctwm) pkg=ctwm wm=(ctwm -f "$RUNTIME/ctwmrc") ;;
jwm) pkg=jwm wm=(jwm -f "$RUNTIME/jwmrc") ;;
icewm) pkg=icewm wm=(icewm) ;;
awesome) pkg=awesome wm=(awesome) ;;
fluxbox) pkg=fluxbox wm=(fluxbox) ;;
*) echo "unknown window manager $COMPONENT" >&2; exit 2 ;;
esac
printf 'font pango:monospace 8\n' >"$RUNTIME/i3.config"
printf '<?xml version="1.0"?>\n<JWM></JWM>\n' >"$RUNTIME/jwmrc"
printf 'EWMHIgnore { }\n' >"$RUNTIME/ctwmrc"

# box WINDOW: "top bottom height" of a window's contents on the screen.
box() { xwininfo -id "$1" | awk '/Absolute upper-left Y/{y=$4} /Height:/{h=$2} END{print y, y + h, h}'; }
# dock_box: "x top bottom" of the dock's window on the screen.
dock_box() { xwininfo -id "$(dock_window)" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Height:/{h=$2} END{print x, y, y + h}'; }
workarea() { xprop -root _NET_WORKAREA 2>/dev/null | sed -n 's/.*= //p' | cut -d, -f1-4; }

start_bus
start_xvfb -screen 0 3840x1200x24
xsetroot -solid "#3a6ea5"
xrandr --setmonitor LEFT 1920/508x1200/317+0+0 none >/dev/null
xrandr --setmonitor RIGHT 1920/508x1080/285+1920+120 screen >/dev/null
"${wm[@]}" >"$RUNTIME/wm.log" 2>&1 &
track $!
"$PROBE" wait-root "${ready:-_NET_SUPPORTING_WM_CHECK}" || { not_started "$COMPONENT did not start" "$(tail -5 "$RUNTIME/wm.log")"; end_row x11 "$(version $pkg)" "${COLUMNS_X11[@]}"; exit; }

# A window on the right monitor, maximised where the window manager
# maximises (i3 and awesome tile it), measured before the band.
V=$("$PROBE" make-window 2000,300,400,200)
wait_prop -root _NET_CLIENT_LIST "$V" >/dev/null || bad "$COMPONENT manages the window"
wmctrl -i -r "$V" -b add,maximized_vert,maximized_horz 2>/dev/null
sleep_until_stable() { local a b=; for _ in $(seq 50); do a=$(box "$V"); [ "$a" = "$b" ] && break; b=$a; sleep 0.2; done; }
# out_of_band FIELD OP VALUE: waits (5 s at most: a relayout has no event of
# its own) until field FIELD (1 top, 2 bottom) of the window's box passes the
# test OP VALUE (-le, -ge); when it does not, maximises the window again, since some window
# managers apply a new strut only then. Prints the box and 1 when it
# maximised again, else 0.
out_of_band() {
  local b again=0
  for _ in $(seq 25); do b=$(box "$V"); passes "$1" "$2" "$3" $b && break; sleep 0.2; done
  if ! passes "$1" "$2" "$3" $b; then
    wmctrl -i -r "$V" -b remove,maximized_vert,maximized_horz
    wmctrl -i -r "$V" -b add,maximized_vert,maximized_horz
    again=1
    for _ in $(seq 25); do b=$(box "$V"); passes "$1" "$2" "$3" $b && break; sleep 0.2; done
  fi
  sleep_until_stable
  echo "$(box "$V") $again"
}
passes() {
  local f=("$4" "$5" "$6")
  test "${f[$1 - 1]}" "$2" "$3"
}
sleep_until_stable
read -r top0 bottom0 height0 <<<"$(box "$V")"
area0=$(workarea)

start_dock --edge bottom --thickness 40 --monitor 1920,120,1920,1080
line=$(wait_line "$DOUT" .)
if [[ $line == "error unsupported "* ]]; then
  # A window manager without _NET_WM_STRUT_PARTIAL: the dock refuses.
  end_dock
  if [ "$GOT" = "exit 3" ]; then cell band refused "$line"; else cell band fail "$line" "$GOT"; fi
  for c in on-band keeps-out workarea release; do cell $c none; done
  note "$COMPONENT lists only _NET_WM_STRUT, which cannot name a monitor: the dock exits 3 (\`${line#error unsupported }\`)."
else
  # The window's bottom must reach the band and no further.
  read -r top1 bottom1 height1 again1 <<<"$(out_of_band 2 -le 1160)"
  # Once the window manager has laid out for the band, the dock's window
  # must cover the band's outer row, wherever else its top is.
  read -r dock_x dock_top dock_bottom <<<"$(dock_box)"
  x_shot
  area1=$(workarea)
  [ -n "$area0" ] && area1=$(poll_for "0, 0, 3840, 1160" workarea)
  end_dock
  released=$GOT
  area2=$([ -n "$area0" ] && poll_for "$area0" workarea)

  # The band on the right monitor's top edge, 120 pixels below the screen's.
  start_dock --edge top --thickness 40 --monitor 1920,120,1920,1080
  line2=$(wait_line "$DOUT" .)
  strut=$(xprop -id "$(dock_window)" _NET_WM_STRUT_PARTIAL)
  read -r top2 bottom2 height2 again2 <<<"$(out_of_band 1 -ge 160)"
  kill -TERM "$DOCK_PID"
  end_dock keep-input

  expect_cell band "band 1920 1160 1920 40 / band 1920 120 1920 40 / 0, 0, 160, 0, 0, 0, 0, 0, 1920, 3839, 0, 0" \
    "$line / $line2 / ${strut#*= }"
  if [ "$dock_x $dock_bottom" = "1920 1200" ] && [ "$dock_top" -ge 1160 ]; then
    cell on-band pass
  elif [ "$COMPONENT" = awesome ]; then
    cell on-band fault "x $dock_x, rows $dock_top-$dock_bottom"
    note "awesome places a dock window by its own rules (here rows $dock_top-$dock_bottom of the right monitor, with a border) rather than where the window asks; the struts still keep windows out of the band."
  else
    cell on-band fail "want: x 1920, rows within 1160-1200 down to 1200" "got:  x $dock_x, rows $dock_top-$dock_bottom"
  fi
  expect_cell release "exit 0 on end of input / exit 0 on SIGTERM" "$released on end of input / $GOT on SIGTERM"
  if [ -z "$area0" ]; then
    cell workarea none
    note "$COMPONENT sets no _NET_WORKAREA."
  elif [ "$COMPONENT" = icewm ] && [ "$area0" = "$area1" ]; then
    cell workarea fault "$area0 / $area1 / $area2"
    note "icewm sets a _NET_WORKAREA taller than the screen (\`$area0\`) and leaves it as it is while the band is held."
  else
    expect_cell workarea "0, 0, 3840, 1200 / 0, 0, 3840, 1160 / 0, 0, 3840, 1200" "$area0 / $area1 / $area2"
  fi
  keeps="window rows $top0-$bottom0 before, $top1-$bottom1 with a bottom band, $top2-$bottom2 with a top band"
  if [ "$bottom1" -gt 1160 ] || [ "$top2" -lt 160 ]; then
    cell keeps-out fail "$keeps"
  elif [ "$height1" -ge $((height0 - 40)) ] && [ "$height2" -ge $((height0 - 40)) ] && [ "$again1$again2" = 00 ]; then
    cell keeps-out pass "$keeps"
  else
    # The window stays out of the band either way; what it loses beyond the
    # band, or when it moves, is the window manager's doing.
    case $COMPONENT in
    ctwm | jwm)
      cell keeps-out fault "$keeps"
      note "$COMPONENT applies a new strut to a maximised window only when it is maximised again ($keeps, after maximising again)."
      ;;
    icewm | awesome)
      cell keeps-out fault "$keeps"
      note "$COMPONENT measures a top strut on a lower monitor from that monitor's top instead of the screen's, so it reserves 160 rather than 40 rows there ($keeps); the dock's struts are as EWMH defines them."
      ;;
    kwin_x11)
      cell keeps-out limited "$keeps"
      note "kwin_x11 lays windows out by RandR outputs, and Xvfb has one, so here it sees a single 3840x1200 screen: windows keep out of the band, and a top band on the lower monitor keeps windows below its bottom edge across the whole monitor ($keeps)."
      ;;
    *) cell keeps-out fail "$keeps" ;;
    esac
  fi
fi

O=$("$PROBE" make-window 10,10,300,100)
got=$("$DOCK" --x11-overlay "$O"; echo "exit $?")
type=$(xprop -id "$O" _NET_WM_WINDOW_TYPE)
expect_cell overlay "exit 0 _NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DOCK" "$got $type"
end_row x11 "$(version $pkg)" "${COLUMNS_X11[@]}"
