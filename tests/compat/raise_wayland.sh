#!/usr/bin/env bash
# One Wayland desktop's row of the "game comes forward" table: headless sway
# with waybar (the tray host) and mako (the notification server), the SDL
# example as the game (it hands a click's token to xdg_activation_v1), its
# window behind another one (a tabbed workspace). The icon is activated as
# waybar does it (no token: it has none to give); the game's notification
# is clicked with the virtual pointer, a real click that mako may make a
# token for. Each cell says what the player sees: the game focused, marked
# urgent (sway's default for an activation, focus_on_window_activation
# urgent), or left behind.
# Usage: raise_wayland.sh OUT sway path/to/helpers-dir path/to/wl_probe path/to/example_sdl2
COMPAT_OUT=$1 COMPONENT=$2
HELPERS=$(realpath "$3")
WLPROBE=$(realpath "$4")
GAME=$(realpath "$5")
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
unset DISPLAY WAYLAND_DISPLAY
COLUMNS_RAISE=(behind minimised notification)
pkg=sway
ROW_NAME="sway (Wayland), waybar, mako"

start_bus
start_monitor "type='signal',member='NameOwnerChanged'"
start_sway raise "HEADLESS-1 mode 1280x800 position 0 0 scale 1" ||
  { not_started "sway did not start"; end_row raise "$(version $pkg)" "${COLUMNS_RAISE[@]}"; exit; }
chmod 711 "$BUS_DIR"
printf '%s\n' '{"layer": "top", "position": "top", "height": 32, "modules-right": ["tray"]}' >"$SWAY_DIR/waybar.json"
chmod 644 "$SWAY_DIR/waybar.json"
sway_cmd
"${SWAY_CMD[@]}" waybar -c "$SWAY_DIR/waybar.json" >"$RUNTIME/host.log" 2>&1 &
track $!
"${SWAY_CMD[@]}" mako >"$RUNTIME/server.log" 2>&1 &
track $!
wait_line "$MON" 'string "org.freedesktop.Notifications"' >/dev/null || bad "mako did not start"

# The game's lines on fd GOUT.
mkfifo "$RUNTIME/gout"
exec {GOUT}<>"$RUNTIME/gout"
"${SWAY_CMD[@]}" env MOSSGROVE_HELPERS_DIR="$HELPERS" ASAN_OPTIONS=detect_leaks=0 "$GAME" 1>&"$GOUT" \
  2>>"$RUNTIME/game.err" &
GAME_PID=$!
track "$GAME_PID"
game_line() { wait_line "$GOUT" "$1" 30; }
game_line '^event tray ready$' >/dev/null || bad "the game's tray did not start"
TRAY_PID=$(pgrep -P "$GAME_PID" -x mossgrove-tray)
# The other window, in front of the game's on a tabbed workspace.
swaymsg_ 'layout tabbed' >/dev/null
"${SWAY_CMD[@]}" weston-flower >>"$RUNTIME/other.log" 2>&1 &
track $!
other_focused() { local p; p=$(sway_focused_pid); [ -n "$p" ] && [ "$p" != "$GAME_PID" ]; }
until_true other_focused || bad "the other window did not take the focus"

# seen COLUMN: what the player sees of the game after a click, once the
# game has said whether it came forward with a token (CAME: what it said).
# sway's window events (focus, urgent), one JSON object a line, on fd EVENTS.
mkfifo "$RUNTIME/events"
swaymsg_ -r -m -t subscribe '["window"]' >"$RUNTIME/events" 2>/dev/null &
track $!
exec {EVENTS}<"$RUNTIME/events"
# answer: what sway did for the game's window after its activation: focus
# or urgent; nothing within 10 s when it ignored it (no event to wait on).
answer() {
  wait_line "$EVENTS" "\"change\": ?\"(focus|urgent)\".*\"pid\": ?${GAME_PID}[,}]" 10 |
    sed -n 's/.*"change": \{0,1\}"\([a-z]*\)".*/\1/p'
}
seen() {
  CAME=$(game_line '^(came forward|no token)')
  local came=$CAME how
  if [[ $came == "no token"* ]]; then
    if other_focused; then cell "$1" limited "no token: the game stays behind"; else cell "$1" fail "no token, yet focused"; fi
    return
  elif [ -z "$came" ]; then
    cell "$1" fail "the game said nothing of coming forward"
    return
  fi
  how=$(answer)
  if [ -z "$how" ]; then
    # The compositor would not take the token: the player sees nothing.
    cell "$1" limited "${came#came forward }, refused: the game stays behind"
    REFUSED=yes
  elif [ "$how" = focus ]; then
    cell "$1" pass "${came#came forward }, the game has the focus"
  else
    cell "$1" limited "${came#came forward }, the game marked urgent"
    note "sway (Debian $COMPAT_RELEASE) marks a window urgent when it asks to be activated with a token, as its focus_on_window_activation says by default (urgent); with smart or focus, it gets the focus."
  fi
}

# The icon, activated as waybar does it: no token.
bus call "org.kde.StatusNotifierItem-$TRAY_PID-1" /StatusNotifierItem org.kde.StatusNotifierItem Activate ii 0 0
game_line '^event command open_panel$' >/dev/null || bad "the activation did not reach the game"
seen behind
note "waybar (Debian $COMPAT_RELEASE) gives no token with a click on the icon: the game's window stays where it is, and the player brings it forward (on sway, a click on its tab)."
cell minimised none "sway minimises no windows"

# The game's greeting, clicked where mako shows it (top right, below the
# bar) by the virtual pointer.
mkfifo "$RUNTIME/pin" "$RUNTIME/pout"
"${SWAY_CMD[@]}" "$WLPROBE" pointer <"$RUNTIME/pin" >"$RUNTIME/pout" 2>>"$RUNTIME/host.log" &
track $!
exec {PIN}>"$RUNTIME/pin" {POUT}<"$RUNTIME/pout"
echo "extent 1280 800" >&"$PIN"
# Waited for, not required: a click on nothing fails below all the same.
shown() { "${SWAY_CMD[@]}" makoctl list | grep -q 'Keepers of Mossgrove\|The grove awaits'; }
until_true shown
echo "click 1120 80 1" >&"$PIN"
wait_line "$POUT" '^ok$' >/dev/null
game_line '^event command open_notification$' >/dev/null || bad "the notification click did not reach the game"
seen notification
[[ $CAME == "no token"* ]] &&
  note "mako (Debian $COMPAT_RELEASE) gives no token with a click on a notification: the game's window stays where it is."
[ -n "${REFUSED:-}" ] &&
  note "mako (Debian $COMPAT_RELEASE) hands over a token with a click on a notification, but sway (Debian $COMPAT_RELEASE) would not make a valid one (its wlroots makes tokens only for a surface with the keyboard focus, which a notification never has): the game's activation with it is ignored and its window stays where it is."

"${SWAY_CMD[@]}" makoctl dismiss -a 2>/dev/null
kill "$GAME_PID"
exec {GOUT}<&- {PIN}>&- {POUT}<&-
stop_sway
end_row raise "$(version $pkg), $(version waybar), $(version mako-notifier)" "${COLUMNS_RAISE[@]}"
