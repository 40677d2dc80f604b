#!/usr/bin/env bash
# One Wayland desktop's row of the "game comes forward" table: the SDL
# example as the game (it hands a click's token to xdg_activation_v1), its
# window behind another one, then minimised; the icon and the game's
# notification clicked as the player clicks them. Each cell says what the
# player sees: the game focused and on top, marked urgent, or left behind.
#   sway:  headless, with waybar (the tray host) and mako (the notification
#          server); the other window in front on a tabbed workspace; the
#          icon activated as waybar does it (it has no token to give), the
#          notification clicked by the virtual pointer.
#   kwin:  KWin nested on Xvfb with plasmashell (the tray host and the
#          notification server) and the watcher in kded; clicks are the X
#          server's pointer, which KWin takes as its seat's; what KWin does
#          is told by a script of ours (kwin_watch.js) in its log.
# Usage: raise_wayland.sh OUT sway|kwin path/to/helpers-dir path/to/wl_probe path/to/example_sdl2
COMPAT_OUT=$1 COMPONENT=$2
HELPERS=$(realpath "$3")
WLPROBE=$(realpath "$4")
GAME=$(realpath "$5")
HERE=$(dirname "$(realpath "$0")")
# shellcheck source=lib.sh
. "$HERE/lib.sh"
unset DISPLAY WAYLAND_DISPLAY
COLUMNS_RAISE=(behind minimised notification)

start_bus
start_monitor "type='signal',member='NameOwnerChanged'"
# Reachable by the desktop's user.
chmod 711 "$RUNTIME" "$BUS_DIR"
# no_row WHY: the desktop did not start; the row says so.
no_row() { not_started "$1" "${@:2}"; end_row raise "$ROW_VERSION" "${COLUMNS_RAISE[@]}"; exit; }
# desktop_ready: the tray host's watcher and the notification server are up.
desktop_ready() {
  wait_line "$MON" 'string "org.freedesktop.Notifications"' 60 >/dev/null &&
    until_true bus status org.kde.StatusNotifierWatcher >/dev/null 2>&1
}

# Per desktop: the desktop started, CLIENT (the prefix that runs one of its
# clients), OTHER (the other window's program), and
#   cover          the other window active and on top
#   click_icon     the player's click on the game's icon
#   click_notice   the player's click on the game's notification
#   minimise       the game's window minimised ("" where nothing minimises)
#   answer         what the compositor then did for the game's window:
#                  focus (and on top), focus-below, urgent, or nothing
#                  within 10 s when it ignored the activation
case $COMPONENT in
sway)
  pkg=sway
  ROW_NAME="sway (Wayland), waybar, mako"
  ROW_VERSION="$(version $pkg), $(version waybar), $(version mako-notifier)"
  start_sway raise "HEADLESS-1 mode 1280x800 position 0 0 scale 1" || no_row "sway did not start"
  printf '%s\n' '{"layer": "top", "position": "top", "height": 32, "modules-right": ["tray"]}' >"$SWAY_DIR/waybar.json"
  chmod 644 "$SWAY_DIR/waybar.json"
  sway_cmd
  CLIENT=("${SWAY_CMD[@]}")
  "${CLIENT[@]}" waybar -c "$SWAY_DIR/waybar.json" >"$RUNTIME/host.log" 2>&1 &
  track $!
  "${CLIENT[@]}" mako >"$RUNTIME/server.log" 2>&1 &
  track $!
  desktop_ready || no_row "waybar and mako did not start"
  # One tab at a time: the other window hides the game's.
  swaymsg_ 'layout tabbed' >/dev/null
  OTHER=weston-flower
  other_focused() { local p; p=$(sway_focused_pid); [ -n "$p" ] && [ "$p" = "$OTHER_PID" ]; }
  cover() {
    swaymsg_ "[pid=$OTHER_PID] focus" >/dev/null
    until_true other_focused || return 1
    [ -z "${EVENTS:-}" ] || return 0
    # sway's window events from here on (focus, urgent), one JSON object a
    # line, on fd EVENTS.
    mkfifo "$RUNTIME/events"
    swaymsg_ -r -m -t subscribe '["window"]' >"$RUNTIME/events" 2>/dev/null &
    track $!
    exec {EVENTS}<"$RUNTIME/events"
  }
  # The icon activated as waybar does it: without a token.
  click_icon() {
    bus call "org.kde.StatusNotifierItem-$TRAY_PID-1" /StatusNotifierItem org.kde.StatusNotifierItem Activate ii 0 0
  }
  # Headless sway has no pointer: the probe's virtual one clicks where mako
  # shows the notification (top right, below the bar).
  mkfifo "$RUNTIME/pin" "$RUNTIME/pout"
  "${CLIENT[@]}" "$WLPROBE" pointer <"$RUNTIME/pin" >"$RUNTIME/pout" 2>>"$RUNTIME/host.log" &
  track $!
  exec {PIN}>"$RUNTIME/pin" {POUT}<"$RUNTIME/pout"
  echo "extent 1280 800" >&"$PIN"
  click_notice() {
    # Waited for, not required: a click on nothing fails all the same.
    shown() { "${CLIENT[@]}" makoctl list | grep -q 'Keepers of Mossgrove\|The grove awaits'; }
    until_true shown
    echo "click 1120 80 1" >&"$PIN"
    wait_line "$POUT" '^ok$' >/dev/null
  }
  minimise() { :; }
  answer() {
    wait_line "$EVENTS" "\"change\": ?\"(focus|urgent)\".*\"pid\": ?${GAME_PID}[,}]" 10 |
      sed -n 's/.*"change": \{0,1\}"\([a-z]*\)".*/\1/p'
  }
  stop_desktop_session() {
    "${CLIENT[@]}" makoctl dismiss -a 2>/dev/null
    exec {PIN}>&- {POUT}<&-
    stop_sway
  }
  ;;
kwin)
  pkg=kwin-wayland
  ROW_NAME="KWin (Wayland), plasmashell"
  ROW_VERSION="$(version $pkg), $(version plasma-workspace)"
  start_xvfb -screen 0 1280x800x24
  WL_DIR=$RUNTIME/kwin
  mkdir -p "$WL_DIR/.config"
  # Popups stay until clicked: a busy machine takes its time.
  printf '%s\n' '[Notifications]' 'PopupTimeout=600000' >"$WL_DIR/.config/plasmanotifyrc"
  cp "$HERE/kwin_watch.js" "$WL_DIR/watch.js"
  # The whole session runs in one sandbox of the tree, in a process
  # namespace of its own that ends with it, as one user: KWin lets
  # plasmashell make activation tokens only once it knows the program behind
  # the connection (by its desktop file), which it reads in /proc. Started
  # as root, the sandbox makes no user namespace, which would hide it.
  as_user=()
  if [ "$(id -u)" -eq 0 ]; then
    chown -R "$SWAY_UID:$SWAY_UID" "$WL_DIR"
    xhost +si:localuser:nobody >/dev/null
    as_user=(setpriv --reuid="$SWAY_UID" --regid="$SWAY_UID" --clear-groups)
  fi
  chmod 700 "$WL_DIR"
  session_env=(PATH="$PATH" HOME="$WL_DIR" XDG_RUNTIME_DIR="$WL_DIR" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"
    XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=6 XDG_MENU_PREFIX=plasma-)
  # KWin finds programs' desktop files through the service cache; then it
  # starts the rest of the session once it serves.
  printf '%s\n' '#!/bin/sh' 'export QT_QPA_PLATFORM=wayland' '/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd &' \
    '/usr/bin/kded6 &' 'exec /usr/bin/plasmashell --no-respawn' >"$WL_DIR/session.sh"
  chmod 755 "$WL_DIR/session.sh"
  session='/usr/bin/kbuildsycoca6 >"$HOME/sycoca.log" 2>&1
    exec /usr/bin/kwin_wayland --x11-display "$DISPLAY" --socket wayland-1 --width 1280 --height 800 \
      --no-lockscreen --no-global-shortcuts "$HOME/session.sh"'
  env -i "${session_env[@]}" DISPLAY="$DISPLAY" KWIN_COMPOSE=Q QT_LOGGING_RULES='kwin_scripting.debug=true' \
    "${IN_ROOT[@]}" --unshare-pid --proc /proc "${as_user[@]}" /bin/sh -c "$session" >"$WL_DIR/kwin.log" 2>&1 &
  SESSION_PID=$!
  track "$SESSION_PID"
  until_true test -S "$WL_DIR/wayland-1" || no_row "KWin did not start" "$(tail -5 "$WL_DIR/kwin.log")"
  desktop_ready || no_row "plasmashell did not start" "$(tail -5 "$WL_DIR/kwin.log")"
  session_env+=(WAYLAND_DISPLAY=wayland-1)
  CLIENT=(env -i "${session_env[@]}" "${as_user[@]}")
  OTHER=weston-terminal
  # Our script's lines, from KWin's log, on fd WATCH and in watch.log.
  mkfifo "$RUNTIME/watch"
  tail --pid="$SESSION_PID" -n +1 -f "$WL_DIR/kwin.log" | grep --line-buffered -o 'mossgrove .*' | tee "$RUNTIME/watch.log" >"$RUNTIME/watch" &
  track $!
  exec {WATCH}<"$RUNTIME/watch"
  bus call org.kde.KWin /Scripting org.kde.kwin.Scripting loadScript ss "$WL_DIR/watch.js" mossgrove-watch >/dev/null &&
    bus call org.kde.KWin /Scripting org.kde.kwin.Scripting start &&
    wait_line "$WATCH" '^mossgrove watching' >/dev/null || no_row "KWin ran no script" "$(tail -5 "$WL_DIR/kwin.log")"
  # KWin knows windows by their application's name here (see the script):
  # the game's is the first window, the other's the second.
  windows() { sed -n 's/^mossgrove window \([^ ]*\) .*/\1/p' "$RUNTIME/watch.log"; }
  both_placed() { [ "$(windows | wc -l)" -ge 2 ]; }
  window_of() { sed -n "s/^mossgrove window $1 //p" "$RUNTIME/watch.log" | tail -1; }
  # The other window is clicked where neither the game's window nor the
  # notification's popup (bottom right) reaches.
  cover() {
    local x y w h
    if [ -z "${OTHER_NAME:-}" ]; then
      until_true both_placed || return 1
      GAME_NAME=$(windows | sed -n 1p) OTHER_NAME=$(windows | sed -n 2p)
    fi
    read -r x y w h <<<"$(window_of "$OTHER_NAME")"
    xdotool mousemove $((x + w - 40)) $((y + 60)) click 1
    wait_line "$WATCH" "^mossgrove active $OTHER_NAME top $OTHER_NAME\$" >/dev/null
  }
  # The icon, wherever the panel's tray shows it (the right half of the
  # bottom panel).
  TRAY_AREA=640x48+640+752
  click_icon() {
    local box w h x y
    find_icon() {
      import -window root "$RUNTIME/panel.png"
      box=$(convert "$RUNTIME/panel.png" -crop "$TRAY_AREA" +repage -fuzz 4% "${HILL_ONLY[@]}" -format "%@" info: 2>/dev/null)
      [[ $box =~ ^([0-9]+)x([0-9]+)\+ ]] && [ "${BASH_REMATCH[1]}" -ge 4 ]
    }
    until_true find_icon || return 1
    IFS=x+ read -r w h x y <<<"$box"
    xdotool mousemove $((640 + x + w / 2)) $((752 + y + h / 2)) click 1
  }
  # The greeting's popup, which KWin placed when plasmashell showed it.
  click_notice() {
    local x y w h
    popup() { grep -q '^mossgrove notification ' "$RUNTIME/watch.log"; }
    until_true popup || return 1
    read -r x y w h <<<"$(sed -n 's/^mossgrove notification \([0-9]\)/\1/p' "$RUNTIME/watch.log" | tail -1)"
    xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
  }
  minimise() {
    printf 'workspace.windowList().filter(w => w.resourceClass == "%s").forEach(w => w.minimized = true);\n' "$GAME_NAME" \
      >"$WL_DIR/minimise.js"
    chmod 644 "$WL_DIR/minimise.js"
    bus call org.kde.KWin /Scripting org.kde.kwin.Scripting loadScript ss "$WL_DIR/minimise.js" mossgrove-minimise \
      >/dev/null && bus call org.kde.KWin /Scripting org.kde.kwin.Scripting start &&
      wait_line "$WATCH" "^mossgrove minimised $GAME_NAME true\$" >/dev/null
  }
  # KWin activates, then raises: the game on top follows within the 10 s.
  answer() {
    local line how='' end=$((SECONDS + 10))
    while [ $SECONDS -lt $end ] &&
      line=$(wait_line "$WATCH" "^mossgrove (active $GAME_NAME top .*|attention $GAME_NAME)\$" $((end - SECONDS))); do
      case $line in
      *"top $GAME_NAME") echo focus; return ;;
      *active*) how=focus-below ;;
      *) how=urgent ;;
      esac
    done
    echo "$how"
  }
  stop_desktop_session() { :; }
  ;;
*) echo "unknown desktop $COMPONENT" >&2; exit 2 ;;
esac

# The game's lines on fd GOUT.
mkfifo "$RUNTIME/gout"
exec {GOUT}<>"$RUNTIME/gout"
"${CLIENT[@]}" env MOSSGROVE_HELPERS_DIR="$HELPERS" ASAN_OPTIONS=detect_leaks=0 "$GAME" 1>&"$GOUT" \
  2>>"$RUNTIME/game.err" &
GAME_PID=$!
track "$GAME_PID"
game_line() { wait_line "$GOUT" "$1" 30; }
game_line '^event tray ready$' >/dev/null || bad "the game's tray did not start"
TRAY_PID=$(pgrep -P "$GAME_PID" -x mossgrove-tray)
# The other window, in front of the game's.
"${CLIENT[@]}" "$OTHER" >>"$RUNTIME/other.log" 2>&1 &
OTHER_PID=$!
track "$OTHER_PID"
cover || bad "the other window did not come forward"

# seen COLUMN: what the player sees of the game after a click, once the
# game has said whether it came forward with a token (CAME: what it said).
seen() {
  CAME=$(game_line '^(came forward|no token)')
  local came=$CAME how
  if [[ $came == "no token"* ]]; then
    how=$(answer)
    if [ -z "$how" ]; then cell "$1" limited "no token: the game stays behind"; else cell "$1" fail "no token, yet $how"; fi
    return
  elif [ -z "$came" ]; then
    cell "$1" fail "the game said nothing of coming forward"
    return
  fi
  how=$(answer)
  case $how in
  focus) cell "$1" pass "${came#came forward }, the game has the focus and is on top" ;;
  focus-below) cell "$1" fail "${came#came forward }, the game has the focus but is not on top" ;;
  urgent)
    cell "$1" limited "${came#came forward }, the game marked urgent"
    if [ "$COMPONENT" = sway ]; then
      note "sway (Debian $COMPAT_RELEASE) marks a window urgent when it asks to be activated with a token, as its focus_on_window_activation says by default (urgent); with smart or focus, it gets the focus."
    else
      note "$ROW_NAME (Debian $COMPAT_RELEASE) marks the game's window as asking for attention instead of bringing it forward."
    fi
    ;;
  *)
    # The compositor would not take the token: the player sees nothing.
    cell "$1" limited "${came#came forward }, refused: the game stays behind"
    REFUSED=yes
    ;;
  esac
}

# The game's greeting first: a shell may close an application's
# notifications once its window is active.
click_notice || bad "no notification to click"
game_line '^event command open_notification$' >/dev/null || bad "the notification click did not reach the game"
seen notification
[[ $CAME == "no token"* ]] &&
  note "$ROW_NAME (Debian $COMPAT_RELEASE) gives no token with a click on a notification: the game's window stays where it is."
[ "$COMPONENT" = sway ] && [ -n "${REFUSED:-}" ] &&
  note "mako (Debian $COMPAT_RELEASE) hands over a token with a click on a notification, but sway (Debian $COMPAT_RELEASE) would not make a valid one (its wlroots makes tokens only for a surface with the keyboard focus, which a notification never has): the game's activation with it is ignored and its window stays where it is."

cover || bad "the other window did not come forward"
click_icon || bad "no icon to click"
game_line '^event command open_panel$' >/dev/null || bad "the icon's click did not reach the game"
seen behind
[[ $CAME == "no token"* ]] &&
  note "$ROW_NAME (Debian $COMPAT_RELEASE) gives no token with a click on the icon: the game's window stays where it is, and the player brings it forward (on sway, a click on its tab)."

if [ "$COMPONENT" = sway ]; then
  cell minimised none "sway minimises no windows"
else
  cover || bad "the other window did not come forward"
  if minimise; then
    click_icon
    game_line '^event command open_panel$' >/dev/null || bad "the icon's click did not reach the game"
    seen minimised
  else
    cell minimised fail "the game's window was not minimised"
  fi
fi

kill "$GAME_PID"
exec {GOUT}<&-
stop_desktop_session
end_row raise "$ROW_VERSION" "${COLUMNS_RAISE[@]}"
