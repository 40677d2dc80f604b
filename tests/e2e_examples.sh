#!/usr/bin/env bash
# An example game end to end on a real desktop, through the client library:
# the band, the icon, menu clicks, a notification, "not responding" during a
# stall, the tray killed and restarted by the library, a clean end with no
# helper left, a crash (band released, tray showing the game stopped), and no
# tray host at first (with SIGCHLD ignored): the greeting sent, the icon
# given to a host started later; and SIGTERM ending the game cleanly.
# x11: Xvfb, openbox, xfce4-panel and dunst;
# sway: headless sway with two outputs, waybar and mako.
# Usage: e2e_examples.sh x11|sway HELPERS_DIR X11_PROBE GAME [ARGS...]
DESKTOP=$1
HELPERS=$(realpath "$2")
PROBE=$(realpath "$3")
shift 3
GAME=("$@")
CLIENT_PY=$(realpath "$(dirname "$0")/../client/python")
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
unset WAYLAND_DISPLAY DISPLAY
# SDL's own allocations outlive a game, some in modules it has unloaded by
# then: no leak report for the game (nor its helpers, whose own tests have one).
# A launcher in front of the game, as some set it up (the third run below).
LAUNCHER=()
GAME_ENV=(MOSSGROVE_HELPERS_DIR="$HELPERS" PYTHONPATH="$CLIENT_PY" PYGAME_HIDE_SUPPORT_PROMPT=1
  ASAN_OPTIONS=detect_leaks=0)

start_bus
start_monitor "type='signal',member='NameOwnerChanged'" "type='method_call',member='Notify'"
case $DESKTOP in
x11)
  start_xvfb -screen 0 1280x800x24
  start_openbox
  configure_xfce4_panel
  start_host() { NO_AT_BRIDGE=1 xfce4-panel --disable-wm-check >>"$RUNTIME/host.log" 2>&1 & HOST_PID=$!; }
  dunst >"$RUNTIME/server.log" 2>&1 &
  shown() { [ "$(dunstctl count displayed)" -ge 1 ]; }
  run_game() { env "${GAME_ENV[@]}" "${LAUNCHER[@]}" "${GAME[@]}" "$@" 1>&"$GOUT_W" 2>>"$RUNTIME/game.err" & GAME_PID=$!; }
  BAND="event dock band 0 760 1280 40"
  ;;
sway)
  start_sway examples "HEADLESS-1 mode 1280x800 position 0 0 scale 1" \
    "HEADLESS-2 mode 1024x768 position 1280 0 scale 1" || exit 1
  chmod 711 "$BUS_DIR"
  printf '%s\n' '{"layer": "top", "position": "top", "height": 32, "modules-right": ["tray"]}' >"$SWAY_DIR/waybar.json"
  chmod 644 "$SWAY_DIR/waybar.json"
  sway_cmd
  start_host() { "${SWAY_CMD[@]}" waybar -c "$SWAY_DIR/waybar.json" >>"$RUNTIME/host.log" 2>&1 & HOST_PID=$!; }
  "${SWAY_CMD[@]}" mako >"$RUNTIME/server.log" 2>&1 &
  shown() { as_sway makoctl list | grep -q 'The grove awaits'; }
  run_game() { "${SWAY_CMD[@]}" env "${GAME_ENV[@]}" "${LAUNCHER[@]}" "${GAME[@]}" "$@" 1>&"$GOUT_W" 2>>"$RUNTIME/game.err" & GAME_PID=$!; }
  BAND="event dock band 0 760 1280 40"
  ;;
*) echo "unknown desktop $DESKTOP" >&2; exit 2 ;;
esac
track $!
wait_line "$MON" 'string "org.freedesktop.Notifications"' >/dev/null || bad "the notification server did not start"
start_host
track "$HOST_PID"
wait_line "$MON" 'string "org.kde.StatusNotifierWatcher"' >/dev/null || bad "the tray host did not start"

# The game's lines arrive on fd GOUT and are kept in OUT, so that they can
# be awaited in any order.
OUT=$RUNTIME/game.out
: >"$OUT"
mkfifo "$RUNTIME/gout"
exec {GOUT}<>"$RUNTIME/gout"
exec {GOUT_W}>"$RUNTIME/gout"
# await ERE [N]: reads the game's lines (30 s at most for each) until N (1)
# of them since the game started match; prints the last match.
await() {
  local line
  while [ "$(grep -cE -- "$1" "$OUT")" -lt "${2:-1}" ]; do
    IFS= read -r -t 30 -u "$GOUT" line || return 1
    printf '%s\n' "$line" >>"$OUT"
  done
  grep -E -- "$1" "$OUT" | tail -1
}
new_game() { : >"$OUT"; run_game "$@"; track "$GAME_PID"; }
# helper NAME: the pid of the game's helper of that name.
helper() { pgrep -P "$GAME_PID" -x "$1"; }
item() { bus get-property "org.kde.StatusNotifierItem-$1-1" /StatusNotifierItem org.kde.StatusNotifierItem ToolTip 2>/dev/null; }
click() { bus call "org.kde.StatusNotifierItem-$1-1" /MenuBar com.canonical.dbusmenu Event isvu "$2" clicked i 0 0 >/dev/null; }
registered() { bus get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher org.kde.StatusNotifierWatcher \
  RegisteredStatusNotifierItems | grep -q "StatusNotifierItem-$1-1"; }
tooltip_has() { [[ $(item "$1") == *"$2"* ]]; }

# 1. A whole game: every command, a stall, the tray killed, a clean end.
new_game --stall 12
expect "tray ready" "event tray ready" "$(await '^event tray ready$')"
expect "band on the window's monitor" "$BAND" "$(await '^event dock band')"
TRAY_PID=$(helper mossgrove-tray)
DOCK_PID=$(helper mossgrove-dock)
check "icon registered with the host" until_true registered "$TRAY_PID"
if wait_line "$MON" 'string "The grove awaits. Level 1 begins."' >/dev/null; then ok "notification sent"; else bad "notification sent"; fi
check "notification shown" until_true shown
for id_cmd in 3:open_panel 4:open_settings 5:toggle_strip 6:reset_position 11:pause; do
  click "$TRAY_PID" "${id_cmd%%:*}"
  expect "menu click reaches the game: ${id_cmd#*:}" "event command ${id_cmd#*:}" "$(await "^event command ${id_cmd#*:}$")"
done
if until_true tooltip_has "$TRAY_PID" "not responding"; then ok "not responding during the stall"; else bad "not responding during the stall" "$(item "$TRAY_PID")"; fi
if until_true tooltip_has "$TRAY_PID" "Level"; then ok "responding again after it"; else bad "responding again after it" "$(item "$TRAY_PID")"; fi
# A click with a tray host's token (one of the compositor's, as hosts get
# them): the SDL game hands it to xdg_activation_v1 and has the focus again,
# the player's focus having gone to the other output. sway follows its
# focus_on_window_activation (urgent by default; smart here: a window on a
# visible workspace gets the focus).
if [ "$DESKTOP" = sway ] && [ -n "${TOKEN_PROBE:-}" ]; then
  swaymsg_ 'focus_on_window_activation smart' >/dev/null
  swaymsg_ 'focus output HEADLESS-2' >/dev/null
  game_has_focus() { [ "$(sway_focused_pid)" = "$GAME_PID" ]; }
  if game_has_focus; then bad "the player's focus is elsewhere"; else ok "the player's focus is elsewhere"; fi
  token=$("${SWAY_CMD[@]}" "$TOKEN_PROBE" activation-token)
  bus call "org.kde.StatusNotifierItem-$TRAY_PID-1" /StatusNotifierItem org.kde.StatusNotifierItem \
    ProvideXdgActivationToken s "$token"
  bus call "org.kde.StatusNotifierItem-$TRAY_PID-1" /StatusNotifierItem org.kde.StatusNotifierItem Activate ii 0 0
  expect "a click with a token reaches the game" "event command open_panel" "$(await '^event command open_panel$' 2)"
  expect "the game hands the token to the compositor" "came forward with token $token" "$(await '^came forward')"
  if until_true game_has_focus; then ok "the game has the focus again"; else bad "the game has the focus again" "focused: $(sway_focused_pid)"; fi
fi
if [ "$DESKTOP" = sway ]; then
  swaymsg_ '[title="Keepers of Mossgrove"] move container to output HEADLESS-2' >/dev/null
  expect "the band follows the window to the other output" "event dock band 1280 728 1024 40" \
    "$(await '^event dock band' 2)"
  check "the first dock ended" until_true gone "$DOCK_PID"
fi
kill -9 "$TRAY_PID"
expect "tray killed: reported" "event tray failed signal 9: killed by signal 9; restarting in 1s" "$(await '^event tray failed')"
expect "tray killed: restarted" "event tray restarted" "$(await '^event tray restarted$')"
expect "tray killed: ready again" "event tray ready" "$(await '^event tray ready$' 2)"
TRAY_PID=$(helper mossgrove-tray)
DOCK_PID=$(helper mossgrove-dock)
check "the new icon registered" until_true registered "$TRAY_PID"
click "$TRAY_PID" 9
expect "Quit reaches the game" "event command quit" "$(await '^event command quit$')"
rc=0
wait "$GAME_PID" || rc=$?
expect "the game ends cleanly" 0 "$rc"
if gone "$TRAY_PID" && gone "$DOCK_PID"; then ok "no helper left"; else bad "no helper left" "$(ps -o pid,stat,args -p "$TRAY_PID,$DOCK_PID")"; fi
if registered "$TRAY_PID"; then bad "the icon went with the game"; else ok "the icon went with the game"; fi

# 2. The game crashes: the band is released, the tray shows it stopped.
new_game --abort
await '^event tray ready$' >/dev/null && await '^event dock band' >/dev/null || bad "crash run: helpers up"
TRAY_PID=$(helper mossgrove-tray)
DOCK_PID=$(helper mossgrove-dock)
click "$TRAY_PID" 3  # the game crashes on its first command
wait "$GAME_PID"
expect "the game crashed" 134 "$?"
if until_true gone "$DOCK_PID"; then ok "crash: the dock released its band and ended"; else bad "crash: the dock ended"; fi
if until_true tooltip_has "$TRAY_PID" "stopped unexpectedly"; then ok "crash: the tray shows the game stopped"; else bad "crash: the tray shows the game stopped" "$(item "$TRAY_PID")"; fi
kill "$TRAY_PID"
until_true gone "$TRAY_PID"

# 3. No tray host at first: the game plays on and its greeting is shown; a
# host that comes later gets the icon. This time the game starts with
# SIGCHLD ignored, as launchers and engines leave it, which must not change
# what the library reports.
stop "$HOST_PID"
wait_line "$MON" 'string "org.kde.StatusNotifierWatcher"' >/dev/null
LAUNCHER=(python3 -c 'import os, signal, sys; signal.signal(signal.SIGCHLD, signal.SIG_IGN); os.execvp(sys.argv[1], sys.argv[1:])')
new_game
expect "no host: the tray runs" "event tray ready" "$(await '^event tray ready$')"
expect "no host: told the icon is not shown" "event tray icon hidden" "$(await '^event tray icon')"
if wait_line "$MON" 'string "The grove awaits. Level 1 begins."' >/dev/null; then ok "no host: the greeting goes out"; else bad "no host: the greeting goes out"; fi
expect "no host: the band all the same" "$BAND" "$(await '^event dock band')"
TRAY_PID=$(helper mossgrove-tray)
start_host
track "$HOST_PID"
expect "a host comes: told the icon is shown" "event tray icon shown" "$(await '^event tray icon shown$')"
check "a host comes: the icon registered with it" until_true registered "$TRAY_PID"
click "$TRAY_PID" 9
rc=0
wait "$GAME_PID" || rc=$?
expect "a host comes: Quit from its menu ends the game" 0 "$rc"

# 4. A launcher's stop (SIGTERM, as `timeout` sends): SDL makes it the
# game's quit event, and the game stops both helpers: the icon goes
# cleanly rather than showing the game stopped unexpectedly.
LAUNCHER=()
new_game
await '^event tray ready$' >/dev/null && await '^event dock band' >/dev/null || bad "SIGTERM run: helpers up"
TRAY_PID=$(helper mossgrove-tray)
DOCK_PID=$(helper mossgrove-dock)
check "SIGTERM run: the icon registered" until_true registered "$TRAY_PID"
kill -TERM "$GAME_PID"
rc=0
wait "$GAME_PID" || rc=$?
expect "SIGTERM: the game ends cleanly" 0 "$rc"
if gone "$TRAY_PID" && gone "$DOCK_PID"; then ok "SIGTERM: no helper left"; else bad "SIGTERM: no helper left"; fi
if registered "$TRAY_PID"; then bad "SIGTERM: the icon went with the game"; else ok "SIGTERM: the icon went with the game"; fi

exec {GOUT}<&- {GOUT_W}>&- {MON}<&-
[ "$DESKTOP" = sway ] && stop_sway
finish
