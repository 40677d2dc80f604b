# shellcheck shell=bash disable=SC2034  # what it sets is for the scripts that source it
# Shared helpers of the end-to-end scripts: a private runtime dir, processes
# started and stopped by PID, checks and the closing count line.
# Source it; it sets a trap that stops everything the script started.

set -u
RUNTIME=$(mktemp -d /tmp/mossgrove-e2e.XXXXXX)
chmod 700 "$RUNTIME"
export XDG_RUNTIME_DIR=$RUNTIME
# The tray speaks the player's language: English here, unless a test asks.
export LANG=C.UTF-8
unset LC_ALL LC_MESSAGES
STARTED=()
PASSED=0
FAILED=0

cleanup() {
  local i
  for ((i = ${#STARTED[@]} - 1; i >= 0; i--)); do
    kill "${STARTED[i]}" 2>/dev/null || true
  done
  for ((i = ${#STARTED[@]} - 1; i >= 0; i--)); do
    wait "${STARTED[i]}" 2>/dev/null || true
  done
  # KEEP_RUNTIME=1 keeps the logs of a failed run for a look.
  [ -n "${KEEP_RUNTIME:-}" ] || rm -rf "$RUNTIME"
}
trap cleanup EXIT

# track PID: remember a background process so that cleanup stops it.
track() { STARTED+=("$1"); }

# stop PID: stop one tracked process now and wait for it.
stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

ok() {
  PASSED=$((PASSED + 1))
  echo "ok   $1"
}

bad() {
  FAILED=$((FAILED + 1))
  echo "FAIL $1" >&2
  [ $# -gt 1 ] && printf '     %s\n' "${@:2}" >&2
  return 0
}

# check NAME CMD...: ok NAME when CMD succeeds, else bad NAME with what CMD
# printed. CMD runs in a subshell: for predicates, not for commands that
# read the test's own pipes.
check() {
  local name=$1 out rc=0
  shift
  out=$("$@" 2>&1) || rc=$?
  if [ "$rc" -eq 0 ]; then ok "$name"; else bad "$name" ${out:+"$out"}; fi
}

# expect NAME WANT GOT
expect() {
  if [ "$2" == "$3" ]; then ok "$1"; else bad "$1" "want: $2" "got:  $3"; fi
}

# finish: the closing line, and the exit code.
finish() {
  echo "$PASSED passed, $FAILED failed"
  [ "$FAILED" -eq 0 ]
}

# start_xvfb ARGS...: starts Xvfb on a free display; sets DISPLAY and XVFB_PID.
start_xvfb() {
  local fifo=$RUNTIME/displayfd.$RANDOM
  mkfifo "$fifo"
  Xvfb -displayfd 5 -nolisten tcp -noreset "$@" 5>"$fifo" 2>"$RUNTIME/xvfb.log" &
  XVFB_PID=$!
  track "$XVFB_PID"
  local n
  read -r -t 20 n <"$fifo" || { echo "Xvfb did not start" >&2; cat "$RUNTIME/xvfb.log" >&2; exit 1; }
  rm -f "$fifo"
  export DISPLAY=:$n
}

# OPENBOX: openbox as it starts in the tests. Its root properties appear
# before it takes windows' map requests (a window mapped then stays
# unmanaged): what it runs once started marks the root instead.
OPENBOX=(openbox --sm-disable --startup "xprop -root -f _MOSSGROVE_WM_READY 8s -set _MOSSGROVE_WM_READY yes")

# x_window NAME X,Y,W,H PID: a window of process PID (_NET_WM_PID) on
# $DISPLAY, by "$PROBE" game-window, of a client that lives as long as the
# script; sets NAME to its id once the window manager lists it.
x_window() {
  local fin=$RUNTIME/win.in.$1 fout=$RUNTIME/win.out.$1 in out id
  mkfifo "$fin" "$fout"
  "$PROBE" game-window "$2" "$3" <"$fin" >"$fout" &
  track $!
  exec {in}>"$fin" {out}<"$fout"
  rm -f "$fin" "$fout"
  id=$(wait_line "$out" '^0x')
  wait_prop -root _NET_CLIENT_LIST "$id" >/dev/null || bad "the window manager manages window $1"
  printf -v "$1" %s "$id"
}

# start_openbox: openbox on $DISPLAY, waited for through "$PROBE" (the
# x11_probe) until it manages windows.
start_openbox() {
  "${OPENBOX[@]}" >>"$RUNTIME/openbox.log" 2>&1 &
  track $!
  "$PROBE" wait-root _MOSSGROVE_WM_READY _NET_WORKAREA || bad "openbox did not start"
}

# geometry WINDOW [PREFIX]: sets PREFIX{X,Y,WIDTH,HEIGHT} to where the window
# shows on the screen (xdotool counts an embedded window's offset twice).
geometry() {
  local v
  v=$(xwininfo -id "${1:-0}" 2>/dev/null | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
    /Width:/{w=$2} /Height:/{h=$2} END{print x+0, y+0, w+0, h+0}')
  read -r "${2:-}X" "${2:-}Y" "${2:-}WIDTH" "${2:-}HEIGHT" <<<"$v"
}

# icon_window: the tray's system tray icon window, wherever it is; empty
# when there is none. menu_window: its open popup menu's.
icon_window() { xwininfo -root -tree | awk '/\("mossgrove-tray" "mossgrove-tray"\)/{print $1; exit}'; }
menu_window() { xwininfo -root -tree | awk '/\("mossgrove-tray-menu" "mossgrove-tray"\)/{print $1; exit}'; }
menu_open() { [ -n "$(menu_window)" ]; }
menu_closed() { [ -z "$(menu_window)" ]; }

# dock_window: the id of the dock's window, empty when there is none.
dock_window() { xdotool search --classname '^mossgrove-dock$' 2>/dev/null | head -1; }

# poll_for WANT CMD...: runs CMD until it prints WANT (10 s at most, for
# layouts and drawing that have no event of their own); prints the last output.
poll_for() {
  local want=$1 got=
  shift
  for _ in $(seq 100); do
    got=$("$@" 2>/dev/null)
    [ "$got" = "$want" ] && break
    sleep 0.1
  done
  printf '%s\n' "$got"
}

# until_true CMD...: runs CMD until it succeeds (20 s at most: for states
# that have no event of their own to wait on).
until_true() {
  for _ in $(seq 200); do "$@" && return 0; sleep 0.1; done
  return 1
}

# gone PID: true once that process has ended.
gone() { ! kill -0 "$1" 2>/dev/null; }

# write_wrapper FILE CMD...: makes FILE a program that runs CMD followed by
# its own arguments (a prefix such as a sandbox, for scripts that start a
# program by one name).
write_wrapper() {
  local file=$1
  shift
  printf '#!/bin/sh\nexec %s "$@"\n' "${*@Q}" >"$file"
  chmod 755 "$file"
}

# wait_line FD PATTERN [SECONDS]: reads lines from FD (waiting 10 s, or
# SECONDS, at most for each) until one matches the extended regular
# expression; prints it.
wait_line() {
  local line
  while IFS= read -r -t "${3:-10}" -u "$1" line; do
    if [[ $line =~ $2 ]]; then
      printf '%s\n' "$line"
      return 0
    fi
  done
  return 1
}

# wait_prop WINDOW|-root PROPERTY PATTERN: follows the property with xprop
# -spy until its line matches; prints the line.
wait_prop() {
  local target=(-id "$1")
  [ "$1" = -root ] && target=(-root)
  local fifo=$RUNTIME/spy.$RANDOM
  mkfifo "$fifo"
  timeout 15 xprop "${target[@]}" -spy "$2" >"$fifo" 2>/dev/null &
  local pid=$!
  local rc=0
  local fd
  exec {fd}<"$fifo"
  wait_line "$fd" "$3" || rc=1
  exec {fd}<&-
  stop "$pid"
  rm -f "$fifo"
  return $rc
}

# The user that runs compositors when the tests run as root (they refuse root).
SWAY_UID=65534

# start_sway NAME OUTPUT_LINES...: starts headless sway with one output per
# line ("HEADLESS-1 mode 1920x1080 position 0 0 scale 1"), Xwayland forced
# on; waits for its "ready" line; sets SWAY_PID, SWAY_DIR (its runtime dir),
# SWAY_IPC and SWAY_X (its DISPLAY).
start_sway() {
  local name=$1
  shift
  SWAY_DIR=$RUNTIME/$name
  mkdir -p "$SWAY_DIR"
  local fifo=$SWAY_DIR/ready
  mkfifo "$fifo"
  {
    for o in "$@"; do echo "output $o"; done
    echo "xwayland force"
    echo "exec sh -c 'echo ready \$DISPLAY > $fifo'"
  } >"$SWAY_DIR/config"
  local user=()
  if [ "$(id -u)" -eq 0 ]; then
    chown -R "$SWAY_UID:$SWAY_UID" "$SWAY_DIR"
    chmod 711 "$RUNTIME"
    user=(setpriv --reuid="$SWAY_UID" --regid="$SWAY_UID" --clear-groups)
  fi
  chmod 700 "$SWAY_DIR"
  env -i PATH="$PATH" HOME="$SWAY_DIR" XDG_RUNTIME_DIR="$SWAY_DIR" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
    WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=$# "${user[@]}" sway -c "$SWAY_DIR/config" >"$SWAY_DIR/sway.log" 2>&1 &
  SWAY_PID=$!
  track "$SWAY_PID"
  local line
  read -r -t 20 line <"$fifo" || { echo "sway did not start" >&2; cat "$SWAY_DIR/sway.log" >&2; return 1; }
  SWAY_X=${line#ready }
  SWAY_IPC=$(ls "$SWAY_DIR"/sway-ipc.*.sock)
  AS_SWAY=("${user[@]}")
}

# stop_sway: stops sway, then its Xwayland (the other order leaves strays).
stop_sway() {
  local xw
  xw=$(pgrep -P "$SWAY_PID" Xwayland || true)
  stop "$SWAY_PID"
  [ -n "$xw" ] && kill "$xw" 2>/dev/null
  return 0
}

swaymsg_() { swaymsg -s "$SWAY_IPC" "$@"; }
# sway_focused_pid: the process of the window sway has focused ("" when
# the focus is on no window).
sway_focused_pid() { swaymsg_ -t get_tree | python3 -c '
import json, sys
def walk(n):
    if n.get("focused"): return n.get("pid")
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        p = walk(c)
        if p: return p
print(walk(json.load(sys.stdin)) or "")'; }

# workspaces: "name x y w h" of each workspace, one per line.
workspaces() {
  swaymsg_ -r -t get_workspaces | python3 -c '
import json, sys
for w in json.load(sys.stdin):
    r = w["rect"]
    print(w["output"], r["x"], r["y"], r["width"], r["height"])'
}

# start_bus: a private session bus (no service directories, so nothing is
# activated); sets DBUS_SESSION_BUS_ADDRESS and BUS_PID.
start_bus() {
  local dir=$RUNTIME/dbus.$RANDOM
  mkdir -p "$dir"
  cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>${BUS_SERVICES:+
  <servicedir>$BUS_SERVICES</servicedir>}
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <allow user="*"/>
  </policy>
</busconfig>
CONF
  if [ "${MOSSGROVE_BUS:-}" = broker ]; then
    # dbus-broker outside systemd (tests/dbus_broker.py); its launcher's
    # own manager bus is a dbus-daemon of its own.
    mkfifo "$dir/manager"
    dbus-daemon --session --nofork --print-address=5 5>"$dir/manager" 2>/dev/null &
    track $!
    local manager
    read -r -t 10 manager <"$dir/manager" || { echo "dbus-daemon did not start" >&2; exit 1; }
    DBUS_SESSION_BUS_ADDRESS=$manager bwrap --dev-bind / / --tmpfs /run/systemd --die-with-parent \
      python3 "$(dirname "${BASH_SOURCE[0]}")/dbus_broker.py" "$dir/bus" "$dir/bus.conf" 2>"$dir/daemon.log" &
    BUS_PID=$!
    track "$BUS_PID"
    until_true test -S "$dir/bus" || { echo "dbus-broker did not start" >&2; exit 1; }
    DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/bus
  else
    mkfifo "$dir/address"
    dbus-daemon --config-file="$dir/bus.conf" --nofork --print-address=5 5>"$dir/address" 2>"$dir/daemon.log" &
    BUS_PID=$!
    track "$BUS_PID"
    read -r -t 10 DBUS_SESSION_BUS_ADDRESS <"$dir/address" || { echo "dbus-daemon did not start" >&2; exit 1; }
  fi
  export DBUS_SESSION_BUS_ADDRESS
  BUS_DIR=$dir
}

# as_sway CMD...: runs a client of the running sway as sway's user, on its
# display and on the private session bus.
as_sway() {
  sway_cmd
  "${SWAY_CMD[@]}" "$@"
}
# sway_cmd: sets SWAY_CMD to the command prefix of as_sway, for a client
# whose PID must be the client's own (a function in the background is a
# subshell of its own).
sway_cmd() {
  SWAY_CMD=(env -i PATH="$PATH" HOME="$SWAY_DIR" XDG_RUNTIME_DIR="$SWAY_DIR" WAYLAND_DISPLAY=wayland-1 GDK_BACKEND=wayland
    NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-}" "${AS_SWAY[@]}")
}

# start_monitor MATCH...: dbus-monitor on the private bus, its lines on fd MON.
start_monitor() {
  mkfifo "$RUNTIME/mon"
  dbus-monitor --address "$DBUS_SESSION_BUS_ADDRESS" "$@" >"$RUNTIME/mon" 2>/dev/null &
  track $!
  exec {MON}<"$RUNTIME/mon"
  rm -f "$RUNTIME/mon"
}

# start_desktop_hosts: waybar (tray host and watcher) and dunst (notification
# server) under the running sway, on the private bus; waits until both own
# their names.
start_desktop_hosts() {
  chmod 711 "$RUNTIME" "$BUS_DIR"
  printf '%s\n' '{"layer": "top", "position": "top", "height": 40, "modules-right": ["tray"], "tray": {"icon-size": 32}}' \
    >"$SWAY_DIR/waybar.json"
  echo 'window#waybar { background: #202020; }' >"$SWAY_DIR/waybar.css"
  printf '[global]\n    origin = top-right\n    offset = 20x60\n    width = 420\n    markup = full\n    font = Monospace 12\n' \
    >"$SWAY_DIR/dunstrc"
  chmod 644 "$SWAY_DIR"/waybar.* "$SWAY_DIR/dunstrc"
  start_monitor "type='signal',member='NameOwnerChanged'"
  as_sway waybar -c "$SWAY_DIR/waybar.json" -s "$SWAY_DIR/waybar.css" >"$RUNTIME/waybar.log" 2>&1 &
  track $!
  wait_line "$MON" 'string "org.kde.StatusNotifierWatcher"' >/dev/null || { echo "waybar did not start" >&2; return 1; }
  as_sway dunst -config "$SWAY_DIR/dunstrc" >"$RUNTIME/dunst.log" 2>&1 &
  track $!
  wait_line "$MON" 'string "org.freedesktop.Notifications"' >/dev/null || { echo "dunst did not start" >&2; return 1; }
  exec {MON}<&-
}

# configure_xfce4_panel: xfconfd on the private bus, holding one panel along
# the top with the tray plugin; waits for it through dbus-monitor on fd MON
# (NameOwnerChanged).
configure_xfce4_panel() {
  # IN_ROOT: the compatibility suite runs it from another Debian release.
  "${IN_ROOT[@]+"${IN_ROOT[@]}"}" /usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd >"$RUNTIME/xfconfd.log" 2>&1 &
  track $!
  wait_line "$MON" 'string "org.xfce.Xfconf"' >/dev/null || bad "xfconfd did not start"
  xq() { xfconf-query -c xfce4-panel -n "$@"; }
  xq -p /configver -t int -s 2
  xq -p /panels -a -t int -s 1
  xq -p /panels/panel-1/position -t string -s 'p=6;x=0;y=0'
  xq -p /panels/panel-1/length -t uint -s 100
  xq -p /panels/panel-1/size -t uint -s 32
  xq -p /panels/panel-1/position-locked -t bool -s true
  xq -p /panels/panel-1/plugin-ids -a -t int -s 1
  xq -p /plugins/plugin-1 -t string -s systray
}

# screenshot FILE: the sway output as a PNG.
screenshot() {
  as_sway grim "$SWAY_DIR/shot.png" && cp "$SWAY_DIR/shot.png" "$1"
}

# drawn FILE GEOMETRY: how many pixels in that area (WxH+X+Y) differ from the
# bar's background.
drawn() {
  convert "$1" -crop "$2" +repage -fill black -fuzz 3% -opaque '#202020' -fill white +opaque black -format '%[fx:int(mean*w*h)]' info:
}

# start_dock ARGS...: runs $DOCK with its stdin held open by a writer process
# of ours (HOLD_PID) and its stdout readable on fd DOUT; sets DOCK_PID. A
# plain descriptor would leak into every later child and keep the input open.
start_dock() {
  local in=$RUNTIME/in.$RANDOM out=$RUNTIME/out.$RANDOM
  mkfifo "$in" "$out"
  sleep 100000 >"$in" &
  HOLD_PID=$!
  track "$HOLD_PID"
  "$DOCK" "$@" <"$in" >"$out" 2>"$RUNTIME/dock.err" &
  DOCK_PID=$!
  track "$DOCK_PID"
  exec {DOUT}<"$out"
  rm -f "$in" "$out"
}

# end_dock [keep-input]: ends the dock's input (unless told not to), waits
# for it and sets GOT to the rest of its output and "exit N". Not for a
# subshell: the child belongs to this shell.
end_dock() {
  [ "${1:-}" = keep-input ] || stop "$HOLD_PID"
  local rc=0
  wait "$DOCK_PID" || rc=$?
  GOT=$(cat <&"$DOUT"; echo "exit $rc")
  exec {DOUT}<&-
  stop "$HOLD_PID"
}

# dock_once ARGS...: runs the dock to its own end with its input held open;
# sets GOT to its output and "exit N".
dock_once() {
  start_dock "$@"
  end_dock keep-input
}

# wait_drawn FILE GEOMETRY MIN: takes screenshots into FILE until more than
# MIN pixels in the area differ from the bar's background (10 s at most:
# drawing has no event to wait on); prints the count.
wait_drawn() {
  local n=0
  for _ in $(seq 100); do
    screenshot "$1"
    n=$(drawn "$1" "$2")
    [ "$n" -gt "$3" ] && break
    sleep 0.1
  done
  echo "$n"
  [ "$n" -gt "$3" ]
}

# mean_ms CMD...: mean wall time of $RUNS runs of CMD, in milliseconds (for
# the benchmarks; tests never time anything).
mean_ms() {
  local start end
  start=$EPOCHREALTIME
  for ((i = 0; i < RUNS; i++)); do "$@" >/dev/null 2>&1 </dev/null || true; done
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" -v n="$RUNS" 'BEGIN { printf "%.2f ms\n", (e - s) * 1000 / n }'
}

# --- the tray: $TRAY against $DESKTOP (tests/fake_desktop) on a private bus ---

bus() { busctl --address="$DBUS_SESSION_BUS_ADDRESS" "$@"; }
# status_kib PID FIELD: a process's VmRSS, VmHWM and the like, in KiB.
status_kib() { awk -v k="$2" '$1 == k":" {print $2}' "/proc/$1/status"; }

# start_desktop ARGS...: the fake desktop; its lines on fd FOUT, commands to
# fd FIN; waits for "ready".
start_desktop() {
  local fin=$RUNTIME/fin.$RANDOM fout=$RUNTIME/fout.$RANDOM
  mkfifo "$fin" "$fout"
  "$DESKTOP" "$@" <"$fin" >"$fout" &
  DESKTOP_PID=$!
  track "$DESKTOP_PID"
  exec {FIN}>"$fin" {FOUT}<"$fout"
  rm -f "$fin" "$fout"
  wait_line "$FOUT" '^ready$' >/dev/null || bad "fake desktop did not start"
}
stop_desktop() {
  echo quit >&"$FIN"
  wait "$DESKTOP_PID" 2>/dev/null || true
  exec {FIN}>&- {FOUT}<&-
}

# start_game: a game process that ends when told (fd GIN); sets GAME_PID.
start_game() {
  mkfifo "$RUNTIME/gin"
  sh -c 'read line; exit 0' <"$RUNTIME/gin" &
  GAME_PID=$!
  track "$GAME_PID"
  exec {GIN}>"$RUNTIME/gin"
  rm -f "$RUNTIME/gin"
}

# start_tray ARGS...: the tray with its lines to fd TIN and its output on
# fd TOUT; sets TRAY_PID. Start it last: later children inherit TIN.
start_tray() {
  mkfifo "$RUNTIME/tin" "$RUNTIME/tout"
  "$TRAY" "$@" <"$RUNTIME/tin" >"$RUNTIME/tout" 2>>"$RUNTIME/tray.err" &
  TRAY_PID=$!
  track "$TRAY_PID"
  exec {TIN}>"$RUNTIME/tin" {TOUT}<"$RUNTIME/tout"
  rm -f "$RUNTIME/tin" "$RUNTIME/tout"
}
# end_tray: waits for the tray; GOT is the rest of its output and "exit N".
end_tray() {
  exec {TIN}>&-
  local rc=0
  wait "$TRAY_PID" || rc=$?
  GOT=$(cat <&"$TOUT"; echo "exit $rc")
  exec {TOUT}<&-
}
say() { printf '%s\n' "$1" >&"$TIN"; }
