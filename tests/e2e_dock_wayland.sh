#!/usr/bin/env bash
# mossgrove-dock against real Wayland compositors: headless sway (with
# layer-shell, xdg-output and Xwayland) and headless weston (no layer-shell).
# Usage: e2e_dock_wayland.sh path/to/mossgrove-dock
DOCK=$(realpath "$1")
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
unset DISPLAY

# --- one output ----------------------------------------------------------------
start_sway one "HEADLESS-1 mode 1920x1080 position 0 0 scale 1" || exit 1
export XDG_RUNTIME_DIR=$SWAY_DIR WAYLAND_DISPLAY=wayland-1
expect "workspace before" "HEADLESS-1 0 0 1920 1080" "$(workspaces)"
start_dock --edge bottom --thickness 48 --monitor 0,0,1920,1080
expect "band line" "band 0 1032 1920 48" "$(wait_line "$DOUT" .)"
expect "workspace shrinks by the zone" "HEADLESS-1 0 0 1920 1032" "$(workspaces)"
end_dock
expect "end of input releases" "exit 0" "$GOT"
expect "workspace comes back" "HEADLESS-1 0 0 1920 1080" "$(workspaces)"

start_dock --edge top --thickness 30 --monitor 0,0,1920,1080
expect "top band line" "band 0 0 1920 30" "$(wait_line "$DOUT" .)"
FIRST=("$DOCK_PID" "$HOLD_PID" "$DOUT")
start_dock --edge top --thickness 20 --monitor 0,0,1920,1080
expect "second band" "band 0 0 1920 20" "$(wait_line "$DOUT" .)"
expect "zones on one edge add up" "HEADLESS-1 0 50 1920 1030" "$(workspaces)"
kill -TERM "$DOCK_PID"
end_dock keep-input
expect "SIGTERM releases" "exit 0" "$GOT"
expect "one zone left" "HEADLESS-1 0 30 1920 1050" "$(workspaces)"
DOCK_PID=${FIRST[0]} HOLD_PID=${FIRST[1]} DOUT=${FIRST[2]}
end_dock
expect "first released" "exit 0" "$GOT"

WAYLAND_DISPLAY=$SWAY_DIR/wayland-1 XDG_RUNTIME_DIR='' start_dock --edge bottom --thickness 10 --monitor 0,0,1920,1080
expect "absolute WAYLAND_DISPLAY" "band 0 1070 1920 10" "$(wait_line "$DOUT" .)"
end_dock
expect "released" "exit 0" "$GOT"
got=$("$DOCK" --edge bottom --thickness 10 --monitor 0,0,1920,1080 </dev/null; echo "exit $?")
expect "input closed at start: nothing reserved" "exit 0" "$got"
dock_once --edge bottom --thickness 10 --monitor 5000,0,100,100
expect "no output overlaps" $'error failed no Wayland output overlaps the monitor 5000,0 100x100\nexit 1' "$GOT"
WAYLAND_DISPLAY=wayland-9 dock_once --edge bottom --thickness 10 --monitor 0,0,100,100
expect "no such socket" $'error failed connect to Wayland display: no such file or directory\nexit 1' "$GOT"

# Xwayland names its monitors XWAYLAND0...; one renamed after the output
# makes the name match, and the zone is scaled from the game's coordinates.
export DISPLAY=$SWAY_X
"${AS_SWAY[@]}" env DISPLAY="$SWAY_X" xhost +si:localuser:root >/dev/null
xrandr --setmonitor HEADLESS-1 1920/508x1080/286+0+0 XWAYLAND0 >/dev/null
start_dock --edge bottom --thickness 48 --monitor 0,0,3840,2160
expect "band in game coordinates" "band 0 2112 3840 48" "$(wait_line "$DOUT" .)"
expect "zone scaled by the name match" "HEADLESS-1 0 0 1920 1056" "$(workspaces)"
end_dock
expect "released" "exit 0" "$GOT"
unset DISPLAY

# An X server that accepts connections and never answers (an abstract socket,
# which libxcb tries first): the name lookup gives up, the output is chosen by
# overlap, and the run still ends on SIGTERM and on the end of input.
n=$((600 + RANDOM % 300))
mkfifo "$RUNTIME/stuck.out"
python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.bind("\0/tmp/.X11-unix/X" + sys.argv[1])
s.listen(8)
print("listening", flush=True)
held = []
while True:
    held.append(s.accept())' "$n" >"$RUNTIME/stuck.out" &
STUCK_PID=$!
track "$STUCK_PID"
exec {SOUT}<"$RUNTIME/stuck.out"
wait_line "$SOUT" '^listening' >/dev/null || bad "the stuck X server did not start"
exec {SOUT}<&-
DISPLAY=:$n start_dock --edge bottom --thickness 48 --monitor 0,0,1920,1080
expect "stuck X server: band by overlap" "band 0 1032 1920 48" "$(wait_line "$DOUT" .)"
expect "stuck X server: workspace shrinks" "HEADLESS-1 0 0 1920 1032" "$(workspaces)"
kill -TERM "$DOCK_PID"
end_dock keep-input
expect "stuck X server: SIGTERM releases" "exit 0" "$GOT"
DISPLAY=:$n start_dock --edge bottom --thickness 48 --monitor 0,0,1920,1080
end_dock
expect "stuck X server: end of input during the lookup" "exit 0" "$GOT"
stop "$STUCK_PID"

# The compositor goes away while the band is held.
start_dock --edge bottom --thickness 48 --monitor 0,0,1920,1080
wait_line "$DOUT" '^band' >/dev/null
stop_sway
got=$(wait_line "$DOUT" .)
if [[ $got =~ ^"error failed wayland connection lost: "(EOF|"connection reset by peer")$ ]]; then ok "compositor gone"; else bad "compositor gone" "$got"; fi
end_dock
expect "its exit code" "exit 1" "$GOT"

# --- two outputs of different scales ------------------------------------------
start_sway two "HEADLESS-1 mode 1920x1080 position 0 0 scale 1" "HEADLESS-2 mode 1920x1080 position 1920 0 scale 2" || exit 1
export XDG_RUNTIME_DIR=$SWAY_DIR WAYLAND_DISPLAY=wayland-1
swaymsg_ 'focus output HEADLESS-2; workspace 2' >/dev/null
start_dock --edge bottom --thickness 40 --monitor 1920,0,960,540
expect "band on the scaled output" "band 1920 500 960 40" "$(wait_line "$DOUT" .)"
expect "only that output's workspace shrinks" $'HEADLESS-1 0 0 1920 1080\nHEADLESS-2 1920 0 960 500' "$(workspaces | sort)"
end_dock
expect "released" "exit 0" "$GOT"
stop_sway

# --- weston: no layer-shell -----------------------------------------------------
WESTON_DIR=$RUNTIME/weston
mkdir -p "$WESTON_DIR"
mkfifo "$WESTON_DIR/ready"
# weston runs this client once it is up: that is its ready line.
printf '#!/bin/sh\necho ready > %s/ready\n' "$WESTON_DIR" >"$WESTON_DIR/ready.sh"
chmod 755 "$WESTON_DIR/ready.sh"
printf '[autolaunch]\npath=%s/ready.sh\n' "$WESTON_DIR" >"$WESTON_DIR/weston.ini"
user=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R "$SWAY_UID:$SWAY_UID" "$WESTON_DIR"
  user=(setpriv --reuid="$SWAY_UID" --regid="$SWAY_UID" --clear-groups)
fi
chmod 700 "$WESTON_DIR"
env -i PATH="$PATH" XDG_RUNTIME_DIR="$WESTON_DIR" "${user[@]}" weston --config="$WESTON_DIR/weston.ini" \
  --backend=headless-backend.so --socket=wayland-w --idle-time=0 >"$WESTON_DIR/weston.log" 2>&1 &
WESTON_PID=$!
track "$WESTON_PID"
read -r -t 20 _ <"$WESTON_DIR/ready" || bad "weston did not start"
export XDG_RUNTIME_DIR=$WESTON_DIR WAYLAND_DISPLAY=wayland-w
dock_once --edge bottom --thickness 10 --monitor 0,0,100,100
expect "weston: unsupported" \
  $'error unsupported the Wayland compositor does not support wlr-layer-shell (zwlr_layer_shell_v1)\nexit 3' "$GOT"
stop "$WESTON_PID"

finish
