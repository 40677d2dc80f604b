#!/usr/bin/env bash
# One Wayland compositor's row of the compatibility matrix: mossgrove-dock on
# the compositor run headless, with two outputs where it allows (the second
# at scale 2, logically 1920x1080 at 1920,120), the band on the right-most
# output.
# Usage: wayland.sh OUT COMPOSITOR path/to/mossgrove-dock path/to/wl_probe
COMPAT_OUT=$1 COMPONENT=$2
DOCK=$(realpath "$3")
WLPROBE=$(realpath "$4")
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
unset DISPLAY WAYLAND_DISPLAY
COLUMNS_WL=(band zone release killed)

# The compositor's own directory, owned by the user it runs as (they refuse
# root), and the environment of its clients.
WL_DIR=$RUNTIME/$COMPONENT
mkdir -p "$WL_DIR"
AS_USER=()
if [ "$(id -u)" -eq 0 ]; then
  chmod 711 "$RUNTIME"
  AS_USER=(setpriv --reuid="$SWAY_UID" --regid="$SWAY_UID" --clear-groups)
fi
# as_user [NAME=VALUE...] CMD...
as_user() {
  local envs=()
  while [[ $1 == *=* ]]; do envs+=("$1"); shift; done
  env -i PATH="$PATH" HOME="$WL_DIR" XDG_RUNTIME_DIR="$WL_DIR" "${envs[@]}" "${AS_USER[@]}" "$@"
}
client() { as_user WAYLAND_DISPLAY="$WL_SOCKET" "$@"; }

# start_compositor ENV... -- CMD...: starts it as that user; waits until its
# socket answers a round trip.
start_compositor() {
  local envs=()
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  [ -n "${AS_USER[*]}" ] && chown -R "$SWAY_UID:$SWAY_UID" "$WL_DIR"
  chmod 700 "$WL_DIR"
  # Not through a function: $! must be the compositor itself.
  env -i PATH="$PATH" HOME="$WL_DIR" XDG_RUNTIME_DIR="$WL_DIR" "${envs[@]}" "${AS_USER[@]}" "$@" \
    >"$WL_DIR/compositor.log" 2>&1 &
  WL_PID=$!
  track "$WL_PID"
  # A socket appearing has no event to wait on here; then a round trip.
  local sock rc
  for _ in $(seq 200); do
    for sock in "$WL_DIR"/wayland-[0-9]; do
      [ -S "$sock" ] || continue
      WL_SOCKET=${sock##*/}
      rc=0
      client "$WLPROBE" free-area >/dev/null 2>&1 || rc=$?
      [ $rc -eq 0 ] || [ $rc -eq 3 ] && return 0
    done
    kill -0 "$WL_PID" 2>/dev/null || break
    sleep 0.1
  done
  not_started "$COMPONENT did not start" "$(tail -5 "$WL_DIR/compositor.log")"
  return 1
}

free_area() { client "$WLPROBE" free-area 2>&1; }

wlr_env=(WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman)
two_outputs=1
case $COMPONENT in
sway)
  pkg=sway
  printf '%s\n' "output HEADLESS-1 mode 1920x1200 position 0 0 scale 1" \
    "output HEADLESS-2 mode 3840x2160 position 1920 120 scale 2" >"$WL_DIR/config"
  start_compositor "${wlr_env[@]}" WLR_HEADLESS_OUTPUTS=2 -- sway -c "$WL_DIR/config"
  ;;
phoc)
  pkg=phoc
  printf '%s\n' "[output:HEADLESS-1]" "mode = 1920x1200" "x = 0" "y = 0" "scale = 1" \
    "[output:HEADLESS-2]" "mode = 3840x2160" "x = 1920" "y = 120" "scale = 2" >"$WL_DIR/phoc.ini"
  start_compositor "${wlr_env[@]}" WLR_HEADLESS_OUTPUTS=2 -- phoc -C "$WL_DIR/phoc.ini"
  ;;
labwc)
  pkg=labwc
  mkdir -p "$WL_DIR/labwc"
  start_compositor "${wlr_env[@]}" WLR_HEADLESS_OUTPUTS=2 -- labwc -C "$WL_DIR/labwc"
  ;;
kwin)
  pkg=kwin-wayland
  # The packaged binary carries a file capability that containers may refuse.
  kwin_bin=$(command -v kwin_wayland)
  [ -n "$COMPAT_ROOT" ] || { cp /usr/bin/kwin_wayland "$WL_DIR/kwin_wayland"; kwin_bin=$WL_DIR/kwin_wayland; }
  start_compositor QT_QPA_PLATFORM=offscreen KWIN_COMPOSE=Q -- dbus-run-session "$kwin_bin" --virtual \
    --socket wayland-1 --width 1920 --height 1080 --output-count 2 --no-lockscreen --no-global-shortcuts
  ;;
mir)
  pkg=mir-demos
  start_xvfb -screen 0 3840x1200x24
  chmod 711 "$RUNTIME"
  [ -n "${AS_USER[*]}" ] && "${AS_USER[@]}" true && xhost +si:localuser:nobody >/dev/null
  start_compositor DISPLAY="$DISPLAY" -- miral-shell --platform-display-libs mir:x11 \
    --x11-output 1920x1200:3840x2160^2 --add-wayland-extensions zwlr_layer_shell_v1
  ;;
weston)
  pkg=weston
  start_compositor -- weston --backend=headless-backend.so --socket=wayland-1 --width=1920 --height=1080
  ;;
mutter)
  pkg=mutter
  start_compositor -- dbus-run-session mutter --headless --wayland --no-x11 --wayland-display=wayland-1 \
    --virtual-monitor 1920x1080
  ;;
cage)
  pkg=cage
  start_compositor "${wlr_env[@]}" -- cage sleep 100000
  ;;
*) echo "unknown compositor $COMPONENT" >&2; exit 2 ;;
esac || { end_row wayland "$(version $pkg)" "${COLUMNS_WL[@]}"; exit; }

# The right-most output is the band's; the game's monitor is its logical
# rectangle.
area0=$(free_area) || area0="0,0,1920,1080 none"
right=$(sort -t, -k1,1n <<<"$area0" | tail -1)
monitor=${right%% *}
IFS=, read -r mx my mw mh <<<"$monitor"

export XDG_RUNTIME_DIR=$WL_DIR WAYLAND_DISPLAY=$WL_SOCKET
start_dock --edge bottom --thickness 40 --monitor "$monitor"
line=$(wait_line "$DOUT" .)
if [[ $line == "error unsupported "* ]]; then
  end_dock
  if [ "$GOT" = "exit 3" ]; then cell band refused "$line"; else cell band fail "$line" "$GOT"; fi
  for c in zone release killed; do cell $c none; done
  note "$COMPONENT has no layer shell: the dock exits 3 (\`${line#error unsupported }\`)."
  # Where a session bus runs it, that bus goes too (its runner leaves it).
  kill $(pgrep -P "$WL_PID") "$WL_PID" 2>/dev/null
  end_row wayland "$(version $pkg)" "${COLUMNS_WL[@]}"
  exit
fi
expect_cell band "band $mx $((my + mh - 40)) $mw 40" "$line"
echo "outputs: $(tr "\n" ";" <<<"$area0")"
area1=$(free_area)
# The picture: wlroots compositors through screencopy, Mir through its X window.
case $COMPONENT in
sway | phoc) client grim -s 0.5 "$WL_DIR/shot.png" 2>/dev/null && shot "$WL_DIR/shot.png" ;;
mir) x_shot ;;
esac
# Every output but the band's keeps its whole area.
want=$(awk -v m="$monitor" '$1 == m { $3 -= 40 } { print }' <<<"$area0")
if [ "$COMPONENT" = mir ] && [ "$area0" = "$area1" ] && ! grep -qv ' 640 480$' <<<"$area0"; then
  cell zone unmeasured "$area1"
  note "Mir gives a layer surface anchored to all four edges a fixed 640x480, so the probe cannot measure the free area there; the band line, release and the compositor's end are checked."
else
  expect_cell zone "$want" "$area1"
fi
end_dock
released=$GOT
area2=$(free_area)
start_dock --edge top --thickness 40 --monitor "$monitor"
wait_line "$DOUT" . >/dev/null
kill -TERM "$DOCK_PID"
end_dock keep-input
area3=$(free_area)
expect_cell release "exit 0 / $area0 / exit 0 / $area0" "$released / $area2 / $GOT / $area3"
[ -n "$two_outputs" ] || note "$COMPONENT runs one output headless here."

# The compositor killed under a held band: one error line, exit 1.
start_dock --edge bottom --thickness 40 --monitor "$monitor"
wait_line "$DOUT" . >/dev/null
# Where a session bus runs it, the compositor is the runner's child.
kill -KILL $(pgrep -P "$WL_PID") "$WL_PID"
wait "$WL_PID" 2>/dev/null
end_dock keep-input
failed=$'^error failed [^\n]+\nexit 1$'
if [[ $GOT =~ $failed ]]; then cell killed pass "$GOT"; else cell killed fail "$GOT"; fi
end_row wayland "$(version $pkg)" "${COLUMNS_WL[@]}"
