#!/usr/bin/env bash
# One Wayland desktop's row of the "game comes forward" table: the SDL
# example as the game (it hands a click's token to xdg_activation_v1), its
# window behind another one, then minimised; the icon and the game's
# notification clicked as the player clicks them. Each cell says what the
# player sees: the game focused and on top, marked urgent, or left behind.
#   sway:  headless, with waybar (the tray host) and mako (the notification
#          server); the other window in front on a tabbed workspace; the
#          icon activated as waybar does it (it has no token to give), the
#          notification clicked by the virtual pointer. The game has sway's
#          socket (SWAYSOCK), as every program of a sway session has, and
#          the tray has sway focus the game's window through it.
#   sway-xwayland: the same with the game on sway's Xwayland.
#   kwin:  KWin nested on Xvfb with plasmashell (the tray host and the
#          notification server) and the watcher in kded; what KWin does is
#          told by a script of ours (kwin_watch.js) in its log.
#   kwin-xwayland: the same with the game on KWin's Xwayland (an X11 game
#          on a Wayland session), which the tray asks for as on X11.
#   gnome-shell-wayland: GNOME Shell nested on Xvfb with the appindicator extension
#          (the tray host) and its notification server; what it does is
#          told by an extension of ours (gnome_watch) in its log.
#   gnome-shell-xwayland: the same with the game on GNOME Shell's Xwayland.
#   The nested ones are clicked through the X server's pointer, which they
#   take as their seat's.
# Usage: raise_wayland.sh OUT sway|sway-xwayland|kwin|kwin-xwayland|gnome-shell-wayland|gnome-shell-xwayland path/to/helpers-dir path/to/wl_probe path/to/example_sdl2
COMPAT_OUT=$1 COMPONENT=$2
HELPERS=$(realpath "$3")
WLPROBE=$(realpath "$4")
GAME=$(realpath "$5")
HERE=$(dirname "$(realpath "$0")")
# shellcheck source=lib.sh
. "$HERE/lib.sh"
unset DISPLAY WAYLAND_DISPLAY
COLUMNS_RAISE=(behind minimised notification)
# Per desktop: what the game's environment adds; what the tray has the
# compositor do, where it brings the game forward itself.
GAME_ENV=() TRAY_RAISES=
# The displays of a compositor's Xwayland, and their lock files' contents.
XWAYLAND_DISPLAYS=() XWAYLAND_LOCKS=()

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
#   minimise       the game's window minimised (not on sway, which
#                  minimises nothing)
#   answer         what the compositor then did for the game's window:
#                  focus (and on top), focus-below, urgent, or nothing
#                  within 10 s when it ignored the activation
case $COMPONENT in
sway | sway-xwayland)
  pkg=sway
  ROW_NAME="sway (Wayland), waybar, mako" HOST=waybar SERVER=mako
  [ "$COMPONENT" = sway ] || ROW_NAME+=", the game on Xwayland"
  ROW_VERSION="$(version $pkg), $(version waybar), $(version mako-notifier)"
  start_sway raise "HEADLESS-1 mode 1280x800 position 0 0 scale 1" || no_row "sway did not start"
  printf '%s\n' '{"layer": "top", "position": "top", "height": 32, "modules-right": ["tray"]}' >"$SWAY_DIR/waybar.json"
  chmod 644 "$SWAY_DIR/waybar.json"
  sway_cmd
  CLIENT=("${SWAY_CMD[@]}")
  GAME_ENV=(SWAYSOCK="$SWAY_IPC")
  [ "$COMPONENT" = sway ] || GAME_ENV+=(SDL_VIDEODRIVER=x11 DISPLAY="$SWAY_X")
  TRAY_RAISES="sway focus the game through its socket"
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
    CLICKED=$EPOCHREALTIME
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
    CLICKED=$EPOCHREALTIME
    echo "click 1120 80 1" >&"$PIN"
    wait_line "$POUT" '^ok$' >/dev/null
  }
  # Focus is what the tray asks for; the game's own activation with a
  # token may have marked it urgent before.
  answer() {
    wait_line "$EVENTS" "\"change\": ?\"focus\".*\"pid\": ?${GAME_PID}[,}]" 10 >/dev/null &&
      echo "focus $(since_click)"
  }
  stop_desktop_session() {
    "${CLIENT[@]}" makoctl dismiss -a 2>/dev/null
    exec {PIN}>&- {POUT}<&-
    stop_sway
  }
  ;;
kwin | kwin-xwayland | gnome-shell-wayland | gnome-shell-xwayland)
  # Nested on Xvfb: the X server's pointer is the compositor's seat, so
  # clicks are real input and the shells mint real tokens for them; the X
  # screen is the compositor's output.
  start_xvfb -screen 0 1280x800x24
  WL_DIR=$RUNTIME/$COMPONENT
  mkdir -p "$WL_DIR/.config"
  session_env=(PATH="$PATH" HOME="$WL_DIR" XDG_RUNTIME_DIR="$WL_DIR" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS")
  if [[ $COMPONENT == kwin* ]]; then
    pkg=kwin-wayland
    ROW_NAME="KWin (Wayland), plasmashell" HOST=plasmashell SERVER=plasmashell
    xwayland=()
    if [ "$COMPONENT" = kwin-xwayland ]; then
      ROW_NAME+=", the game on Xwayland"
      xwayland=(--xwayland)
    fi
    ROW_VERSION="$(version $pkg), $(version plasma-workspace)"
    # Popups stay until clicked: a busy machine takes its time.
    printf '%s\n' '[Notifications]' 'PopupTimeout=600000' >"$WL_DIR/.config/plasmanotifyrc"
    cp "$HERE/kwin_watch.js" "$WL_DIR/watch.js"
    printf '%s\n' '#!/bin/sh' 'export QT_QPA_PLATFORM=wayland' '/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd &' \
      '/usr/bin/kded6 &' 'echo "$DISPLAY $XAUTHORITY" >"$HOME/xwayland"' 'exec /usr/bin/plasmashell --no-respawn' \
      >"$WL_DIR/session.sh"
    chmod 755 "$WL_DIR/session.sh"
    session_env+=(XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=6 XDG_MENU_PREFIX=plasma-
      KWIN_COMPOSE=Q QT_LOGGING_RULES=kwin_scripting.debug=true)
    # KWin finds programs' desktop files through the service cache; then it
    # starts the rest of the session once it serves.
    session='/usr/bin/kbuildsycoca6 >"$HOME/sycoca.log" 2>&1
      exec /usr/bin/kwin_wayland --x11-display "$DISPLAY" --socket wayland-1 --width 1280 --height 800 \
        --no-lockscreen --no-global-shortcuts '"${xwayland[*]}"' "$HOME/session.sh"'
  else
    pkg=gnome-shell
    ROW_NAME="GNOME Shell (Wayland), appindicator extension" HOST="GNOME Shell's appindicator extension"
    SERVER="GNOME Shell"
    ROW_VERSION="$(version $pkg), extension $(version gnome-shell-extension-appindicator)"
    # The tray host's extension and ours (gnome_watch), enabled through a
    # settings file; no welcome dialog; a system bus of sorts (the shell
    # will not start without one).
    mkdir -p "$WL_DIR/.config/glib-2.0/settings" "$WL_DIR/.local/share/gnome-shell/extensions"
    printf '%s\n' '[org/gnome/shell]' "welcome-dialog-last-shown-version='999'" \
      "enabled-extensions=['ubuntu-appindicators@ubuntu.com', 'mossgrove-watch@tests']" \
      >"$WL_DIR/.config/glib-2.0/settings/keyfile"
    touch "$WL_DIR/.local/share/gnome-shell/lock-warning-shown"
    cp -r "$HERE/gnome_watch" "$WL_DIR/.local/share/gnome-shell/extensions/mossgrove-watch@tests"
    session_env+=(GSETTINGS_BACKEND=keyfile DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" XDG_SESSION_TYPE=wayland
      XDG_CURRENT_DESKTOP=GNOME NO_AT_BRIDGE=1 MUTTER_DEBUG_DUMMY_MODE_SPECS=1280x800)
    session='exec /usr/bin/gnome-shell --nested --no-x11 --wayland-display=wayland-1'
    if [ "$COMPONENT" = gnome-shell-xwayland ]; then
      ROW_NAME+=", the game on Xwayland"
      session=${session/ --no-x11/}
    fi
  fi
  # The session runs in one sandbox of the tree, in a process namespace of
  # its own that ends with it, as one user: KWin lets plasmashell make
  # activation tokens only once it knows the program behind the connection
  # (by its desktop file), which it reads in /proc. Started as root, the
  # sandbox makes no user namespace, which would hide it.
  as_user=()
  if [ "$(id -u)" -eq 0 ]; then
    chown -R "$SWAY_UID:$SWAY_UID" "$WL_DIR"
    xhost +si:localuser:nobody >/dev/null
    as_user=(setpriv --reuid="$SWAY_UID" --regid="$SWAY_UID" --clear-groups)
  fi
  chmod 700 "$WL_DIR"
  in_tree=("${IN_ROOT[@]}" --unshare-pid --proc /proc "${as_user[@]}")
  # Inside the tree its own programs (KWin's Xwayland among them) are found
  # on its own PATH, not through our wrappers.
  env -i "${session_env[@]}" DISPLAY="$DISPLAY" PATH=/usr/bin:/bin "${in_tree[@]}" /bin/sh -c "$session" \
    >"$WL_DIR/session.log" 2>&1 &
  SESSION_PID=$!
  track "$SESSION_PID"
  until_true test -S "$WL_DIR/wayland-1" || no_row "$COMPONENT did not start" "$(tail -5 "$WL_DIR/session.log")"
  if [[ $COMPONENT == gnome-shell* ]]; then
    # Its notification server, a helper that serves once the shell owns its name.
    wait_line "$MON" 'string "org.gnome.Shell"' 60 >/dev/null
    read -ra helper < <(sed -n 's/^Exec=//p' "$COMPAT_ROOT/usr/share/dbus-1/services/org.gnome.Shell.Notifications.service")
    env -i "${session_env[@]}" "${in_tree[@]}" "${helper[@]}" >"$WL_DIR/helper.log" 2>&1 &
    track $!
  fi
  desktop_ready || no_row "$COMPONENT's tray host did not start" "$(tail -5 "$WL_DIR/session.log")"
  session_env+=(WAYLAND_DISPLAY=wayland-1)
  CLIENT=(env -i "${session_env[@]}" "${as_user[@]}")
  if [[ $COMPONENT == *-xwayland ]]; then
    if [ "$COMPONENT" = kwin-xwayland ]; then
      # KWin's Xwayland, as KWin told the session.
      read -r xdisplay xauthority <"$WL_DIR/xwayland"
      XWAYLAND_DISPLAYS=("${xdisplay#:}")
    else
      # GNOME Shell's, as its log says ("Using public X11 display :5,
      # (using :7 for managed services)"), with its authority file.
      read -ra XWAYLAND_DISPLAYS < <(sed -n 's/.*Using public X11 display :\([0-9]*\), (using :\([0-9]*\).*/\1 \2/p' \
        "$WL_DIR/session.log" | head -1)
      [ ${#XWAYLAND_DISPLAYS[@]} -gt 0 ] || no_row "GNOME Shell made no Xwayland"
      xdisplay=:${XWAYLAND_DISPLAYS[0]}
      xauthority=$(compgen -G "$WL_DIR/.mutter-Xwaylandauth.*" | head -1)
    fi
    for n in "${XWAYLAND_DISPLAYS[@]}"; do XWAYLAND_LOCKS[n]=$(cat "/tmp/.X$n-lock" 2>/dev/null); done
    GAME_ENV=(SDL_VIDEODRIVER=x11 DISPLAY="$xdisplay" XAUTHORITY="$xauthority")
    TRAY_RAISES="${ROW_NAME%% (*} bring the game forward as on X11 (the game on Xwayland)"
  fi
  OTHER=weston-terminal
  # Our watcher's lines, from the session's log, in watch.log: logged
  # PATTERN [SECONDS] waits (20 s by default) for a line that matches it,
  # among those after the first MARK (mark: the lines so far); prints it.
  tail --pid="$SESSION_PID" -n +1 -f "$WL_DIR/session.log" | grep --line-buffered -o 'mossgrove .*' \
    >"$RUNTIME/watch.log" &
  track $!
  MARK=0
  mark() { MARK=$(wc -l <"$RUNTIME/watch.log"); }
  logged() {
    local end=$((SECONDS + ${2:-20}))
    while :; do
      tail -n +$((MARK + 1)) "$RUNTIME/watch.log" | grep -m1 -E "$1" && return 0
      [ $SECONDS -lt $end ] || return 1
      sleep 0.1
    done
  }
  if [[ $COMPONENT == kwin* ]]; then
    kwin_script() {
      bus call org.kde.KWin /Scripting org.kde.kwin.Scripting loadScript ss "$1" "$2" >/dev/null &&
        bus call org.kde.KWin /Scripting org.kde.kwin.Scripting start
    }
    kwin_script "$WL_DIR/watch.js" mossgrove-watch || no_row "KWin ran no script" "$(tail -5 "$WL_DIR/session.log")"
    # windows: "NAME X Y W H" of each window, as KWin placed it.
    windows() { sed -n 's/^mossgrove window //p' "$RUNTIME/watch.log"; }
    # The icon, wherever the panel's tray shows it (the right half of the
    # bottom panel).
    icon_box() {
      local box w h x y
      import -window root "$RUNTIME/panel.png"
      box=$(convert "$RUNTIME/panel.png" -crop 640x48+640+752 +repage -fuzz 4% "${HILL_ONLY[@]}" -format "%@" info: \
        2>/dev/null)
      IFS=x+ read -r w h x y <<<"$box"
      [ "${w:-0}" -ge 4 ] && echo "$((640 + x)) $((752 + y)) $w $h"
    }
    ICON_CLICKS=1
    # The greeting's popup, where KWin placed it when plasmashell showed it.
    notice_box() { sed -n 's/^mossgrove notification \([0-9]\)/\1/p' "$RUNTIME/watch.log" | tail -1 | grep .; }
    minimise_game() {
      printf 'workspace.windowList().filter(w => w.resourceClass == "%s").forEach(w => w.minimized = true);\n' \
        "$GAME_NAME" >"$WL_DIR/minimise.js"
      chmod 644 "$WL_DIR/minimise.js"
      kwin_script "$WL_DIR/minimise.js" mossgrove-minimise
    }
  else
    watch_call() {
      bus call org.gnome.Shell /org/mossgrove/Watch org.mossgrove.Watch "$@" | sed 's/^s "//; s/"$//; s/\\n/\n/g'
    }
    windows() { watch_call Windows; }
    icon_box() { watch_call Icons | grep .; }
    # Its way to activate an item is a double click; one click opens the menu.
    ICON_CLICKS=2
    notice_box() { watch_call Banner | grep .; }
    minimise_game() { watch_call Minimise s "$GAME_NAME"; }
  fi
  logged '^mossgrove watching' 60 >/dev/null || no_row "$COMPONENT ran no watcher of ours"
  # The game's window is the one there before the other's.
  window_of() { windows | awk -v n="$1" '$1 == n { print $2, $3, $4, $5 }' | tail -1; }
  others() { windows | awk -v g="${GAME_NAME:-}" '$1 != g { print $1 }'; }
  placed() {
    if [ -z "${GAME_NAME:-}" ]; then GAME_NAME=$(others | head -1); [ -n "$GAME_NAME" ]; return; fi
    [ -n "${OTHER_PID:-}" ] && OTHER_NAME=$(others | head -1) && [ -n "$OTHER_NAME" ]
  }
  # The other window is clicked where neither the game's window nor a
  # notification reaches, unless it is active and on top already.
  cover() {
    local x y w h want
    until_true placed || return 1
    want="mossgrove active $OTHER_NAME top $OTHER_NAME"
    mark
    [ "$(grep '^mossgrove active ' "$RUNTIME/watch.log" | tail -1)" != "$want" ] || return 0
    read -r x y w h <<<"$(window_of "$OTHER_NAME")"
    # A window still drawing its first frames on a busy machine may miss a
    # click; the player clicks again.
    for _ in 1 2; do
      xdotool mousemove $((x + w - 40)) $((y + 60)) click 1
      logged "^$want\$" 10 >/dev/null && return 0
    done
    return 1
  }
  # A click in the middle of the box "X Y W H"; what follows it is looked
  # at from here on.
  click_box() {
    local x y w h
    read -r x y w h <<<"$1"
    mark
    CLICKED=$EPOCHREALTIME
    xdotool mousemove $((x + w / 2)) $((y + h / 2)) click --repeat "${2:-1}" --delay 80 1
  }
  click_icon() {
    local box
    find_icon() { box=$(icon_box); }
    until_true find_icon && click_box "$box" "$ICON_CLICKS"
  }
  # The notification once it has stopped sliding in: the same box twice.
  click_notice() {
    local box='' last=''
    find_notice() {
      local now
      now=$(notice_box) || return 1
      [ "$now" = "$last" ] && box=$now
      last=$now
      [ -n "$box" ]
    }
    until_true find_notice && click_box "$box"
  }
  minimise() { mark && minimise_game >/dev/null && logged "^mossgrove minimised $GAME_NAME true\$" >/dev/null; }
  # A compositor activates, then raises: the game on top follows within the
  # 10 s. With focus, the milliseconds since the click (to a tenth of a
  # second: the log is looked at that often).
  answer() {
    if logged "^mossgrove active $GAME_NAME top $GAME_NAME\$" 10 >/dev/null; then
      echo "focus $(since_click)"
    elif logged "^mossgrove active $GAME_NAME " 0 >/dev/null; then
      echo focus-below
    elif logged "^mossgrove attention $GAME_NAME\$" 0 >/dev/null; then
      echo urgent
    fi
  }
  # An Xwayland killed with the session's sandbox leaves its lock and
  # socket behind: they are removed while they are still its own.
  stop_desktop_session() {
    local n
    stop "$SESSION_PID"
    for n in "${XWAYLAND_DISPLAYS[@]}"; do
      [ -z "${XWAYLAND_LOCKS[n]}" ] || [ "$(cat "/tmp/.X$n-lock" 2>/dev/null)" != "${XWAYLAND_LOCKS[n]}" ] ||
        rm -f "/tmp/.X$n-lock" "/tmp/.X11-unix/X$n"
    done
  }
  ;;
*) echo "unknown desktop $COMPONENT" >&2; exit 2 ;;
esac

# since_click: the milliseconds since the click.
since_click() { awk -v a="$CLICKED" -v b="$EPOCHREALTIME" 'BEGIN { printf "%d", (b - a) * 1000 }'; }

# The game's lines on fd GOUT.
mkfifo "$RUNTIME/gout"
exec {GOUT}<>"$RUNTIME/gout"
"${CLIENT[@]}" env MOSSGROVE_HELPERS_DIR="$HELPERS" ASAN_OPTIONS=detect_leaks=0 "${GAME_ENV[@]}" "$GAME" 1>&"$GOUT" \
  2>>"$RUNTIME/game.err" &
GAME_PID=$!
track "$GAME_PID"
game_line() { wait_line "$GOUT" "$1" 30; }
game_line '^event tray ready$' >/dev/null || bad "the game's tray did not start"
TRAY_PID=$(pgrep -P "$GAME_PID" -x mossgrove-tray)
# Nested desktops know the game's window by its name, once it is there.
[[ $COMPONENT == sway* ]] || until_true placed || bad "the game's window did not appear"
# The other window, in front of the game's.
"${CLIENT[@]}" "$OTHER" >>"$RUNTIME/other.log" 2>&1 &
OTHER_PID=$!
track "$OTHER_PID"
cover || bad "the other window did not come forward"

# seen COLUMN: what the player sees of the game after a click, once the
# game has said whether it came forward with a token (CAME: what it said).
seen() {
  CAME=$(game_line '^(came forward|no token)')
  local came=$CAME how ms
  if [ -n "${TRAY_RAISES:-}" ] && [ -n "$came" ]; then
    read -r how ms <<<"$(answer)"
    came=${came#came forward }
    if [ "$how" = focus ]; then
      cell "$1" pass "$came; the tray had $TRAY_RAISES: it has the focus and is on top $ms ms after the click"
    else
      cell "$1" fail "$came; the tray would have $TRAY_RAISES, yet it stays behind"
    fi
    return
  fi
  if [[ $came == "no token"* ]]; then
    how=$(answer)
    if [ -z "$how" ]; then cell "$1" limited "no token: the game stays behind"; else cell "$1" fail "no token, yet $how"; fi
    return
  elif [ -z "$came" ]; then
    cell "$1" fail "the game said nothing of coming forward"
    return
  fi
  read -r how ms <<<"$(answer)"
  case $how in
  focus) cell "$1" pass "${came#came forward }, the game has the focus and is on top${ms:+ $ms ms after the click}" ;;
  focus-below) cell "$1" fail "${came#came forward }, the game has the focus but is not on top" ;;
  urgent)
    cell "$1" limited "${came#came forward }, the game marked urgent"
    note "${ROW_NAME%%,*} (Debian $COMPAT_RELEASE) marks the game's window as asking for attention instead of bringing it forward."
    ;;
  *)
    # The compositor would not take the token: the player sees nothing.
    cell "$1" limited "${came#came forward }, refused: the game stays behind"
    ;;
  esac
}

# The game's greeting first: a shell may close an application's
# notifications once its window is active.
click_notice || bad "no notification to click"
game_line '^event command open_notification$' >/dev/null || bad "the notification click did not reach the game"
seen notification
# token_note WHO WHAT: says that WHO gave no token with a click on WHAT,
# and what the player sees then.
token_note() {
  if [ -n "$TRAY_RAISES" ]; then
    note "$1 (Wayland, Debian $COMPAT_RELEASE) gives no token with a click on $2; the tray has $TRAY_RAISES, which needs none."
  else
    note "$1 (Wayland, Debian $COMPAT_RELEASE) gives no token with a click on $2: the game's window stays where it is${3:-}."
  fi
}
[[ $CAME == "no token"* ]] && token_note "$SERVER" "a notification"

cover || bad "the other window did not come forward"
click_icon || bad "no icon to click"
game_line '^event command open_panel$' >/dev/null || bad "the icon's click did not reach the game"
seen behind
[[ $CAME == "no token"* ]] && token_note "$HOST" "the icon" ", and the player brings it forward"

if [[ $COMPONENT == sway* ]]; then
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

# The game ends on SIGTERM; a software renderer's threads have been seen to
# hang its exit on a busy machine, which is not what the row tests.
kill "$GAME_PID"
(sleep 20; kill -KILL "$GAME_PID" 2>/dev/null) &
watchdog=$!
wait "$GAME_PID" 2>/dev/null
kill "$watchdog" 2>/dev/null
exec {GOUT}<&-
stop_desktop_session
end_row raise "$ROW_VERSION" "${COLUMNS_RAISE[@]}"
