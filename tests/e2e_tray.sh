#!/usr/bin/env bash
# mossgrove-tray as the game runs it: a real game process, a private session
# bus, and a fake desktop (watcher and notification server) on it.
# Usage: e2e_tray.sh path/to/mossgrove-tray path/to/fake_desktop
TRAY=$(realpath "$1")
DESKTOP=$(realpath "$2")
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

# --- start-up failures ------------------------------------------------------------
got=$("$TRAY" --game-pid 1 2>/dev/null; echo "exit $?")
expect "no --" $'error failed missing -- <relaunch-executable> [relaunch-args...]\nexit 2' "$got"
got=$("$TRAY" --game-pid 1 -- no-such-game-binary 2>/dev/null; echo "exit $?")
expect "relaunch not on PATH" $'error failed relaunch executable: exec: "no-such-game-binary": executable file not found in $PATH\nexit 2' "$got"
sh -c 'exit 0' &
gone=$!
wait $gone
got=$("$TRAY" --game-pid $gone -- true </dev/null; echo "exit $?")
expect "game already gone" "error failed cannot follow game process $gone: pidfd_open: no such process"$'\nexit 1' "$got"
start_game
got=$(env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$RUNTIME" "$TRAY" --game-pid $GAME_PID -- true </dev/null; echo "exit $?")
expect "no session bus" $'error unsupported no D-Bus session bus: DBUS_SESSION_BUS_ADDRESS is not set and there is no $XDG_RUNTIME_DIR/bus\nexit 3' "$got"
start_bus
got=$("$TRAY" --game-pid $GAME_PID -- true </dev/null; echo "exit $?")
expect "no watcher" $'error unsupported no StatusNotifierWatcher on the D-Bus session bus: the desktop shows no StatusNotifierItem tray icons\nexit 3' "$got"
# Asked for by the client library: the exit code as the last line.
got=$("$TRAY" --exit-line --game-pid $GAME_PID -- true </dev/null; echo "exit $?")
expect "no watcher, stated" $'error unsupported no StatusNotifierWatcher on the D-Bus session bus: the desktop shows no StatusNotifierItem tray icons\nexited 3\nexit 3' "$got"
got=$("$TRAY" --exit-line --game-pid 1 2>/dev/null; echo "exit $?")
expect "a bad command line, stated" $'error failed missing -- <relaunch-executable> [relaunch-args...]\nexited 2\nexit 2' "$got"

# --- the game's streams after its end ---------------------------------------------
# A game whose output goes through a pipe (game 2>&1 | tee log) crashes: the
# pipe ends with it, while the tray runs on to offer the restart.
python3 -c '
import os, subprocess, sys
p = subprocess.Popen([sys.argv[1], "--wait-for-host", "--game-pid", str(os.getpid()), "--", "true"],
                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)  # standard error: the pipe
print(p.pid, p.stdout.readline().decode().strip(), flush=True)
os._exit(1)  # a crash: nothing stopped' "$TRAY" 2>&1 | cat >"$RUNTIME/tee.log" &
PIPE_PID=$!
track $PIPE_PID
if until_true gone $PIPE_PID; then ok "the pipe ends with the game"; else bad "the pipe ends with the game"; fi
read -r crashed_tray first <"$RUNTIME/tee.log"
track "$crashed_tray"
expect "the tray was ready" "ready notify" "$first"
if kill -0 "$crashed_tray"; then ok "the tray runs on after the game's end"; else bad "the tray runs on after the game's end"; fi
stop "$crashed_tray"
until_true gone "$crashed_tray" || bad "the tray ends on SIGTERM"

# --- a running tray ---------------------------------------------------------------
start_desktop --watcher org.freedesktop --notifications markup
dbus-monitor --address "$DBUS_SESSION_BUS_ADDRESS" "type='signal',member='NewToolTip'" \
  "type='signal',member='LayoutUpdated'" >"$RUNTIME/monitor.fifo.out" 2>/dev/null &
MON_PID=$!
track $MON_PID
start_tray --activation-token --game-pid $GAME_PID --title "  Keepers of Mossgrove " -- sh -c "echo relaunched > $RUNTIME/relaunched"
expect "ready first" "ready notify" "$(wait_line "$TOUT" .)"
SVC="org.freedesktop.StatusNotifierItem-$TRAY_PID-1"
expect "registered with the watcher" "register $SVC" "$(wait_line "$FOUT" '^register')"
expect "one thread" "1" "$(ls /proc/$TRAY_PID/task | wc -l)"
IFACE=org.freedesktop.StatusNotifierItem

expect "title, trimmed" 's "Keepers of Mossgrove"' "$(bus get-property "$SVC" /StatusNotifierItem $IFACE Title)"
expect "tooltip starts as the title" '(sa(iiay)ss) "" 0 "Keepers of Mossgrove" ""' "$(bus get-property "$SVC" /StatusNotifierItem $IFACE ToolTip)"
expect "menu object" 'o "/MenuBar"' "$(bus get-property "$SVC" /StatusNotifierItem $IFACE Menu)"
expect "fifteen item properties" "15" \
  "$(bus --json=short call "$SVC" /StatusNotifierItem org.freedesktop.DBus.Properties GetAll s $IFACE | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["data"][0]))')"
expect "busctl tree finds both objects from /" $'/\n/MenuBar\n/StatusNotifierItem' "$(bus tree --list "$SVC")"
expect "menu introspection" '<interface name="com.canonical.dbusmenu">' \
  "$(bus introspect --xml-interface "$SVC" /MenuBar | grep -o '<interface name="[^"]*">' | head -1)"
expect "menu version" 'u 3' "$(bus get-property "$SVC" /MenuBar com.canonical.dbusmenu Version)"
pix=$(bus --json=short get-property "$SVC" /StatusNotifierItem $IFACE IconPixmap | python3 -c '
import json, sys
v = json.load(sys.stdin)["data"]
w, h, data = v[0]
print(len(v), w, h, len(data), all(a in (0, 255) for a in data[0::4]))')
expect "icon pixmap" "1 64 64 16384 True" "$pix"
got=$(bus call "$SVC" /StatusNotifierItem org.freedesktop.DBus.Properties Set ssv $IFACE Status s Passive 2>&1)
expect "properties are read-only" "Call failed: property is read-only" "$got"
expect "introspection names the chosen interface" '<interface name="org.freedesktop.StatusNotifierItem">' \
  "$(bus introspect --xml-interface "$SVC" /StatusNotifierItem | grep -o '<interface name="[^"]*">' | head -1)"

bus call "$SVC" /StatusNotifierItem $IFACE Activate ii 10 20
expect "activation" "command open_panel" "$(wait_line "$TOUT" .)"
# A host's activation token comes before the command of the click it is for.
bus call "$SVC" /StatusNotifierItem $IFACE ProvideXdgActivationToken s "kwin-7f3a_TIME1234"
bus call "$SVC" /StatusNotifierItem $IFACE Activate ii 10 20
expect "activation with the host's token" $'activation-token kwin-7f3a_TIME1234\ncommand open_panel' \
  "$(wait_line "$TOUT" .)"$'\n'"$(wait_line "$TOUT" .)"
bus call "$SVC" /StatusNotifierItem $IFACE ContextMenu ii 1 1
bus call "$SVC" /MenuBar com.canonical.dbusmenu Event isvu 4 clicked s "" 0
expect "click on Settings" "command open_settings" "$(wait_line "$TOUT" .)"
expect "event group" "ai 1 42" "$(bus call "$SVC" /MenuBar com.canonical.dbusmenu EventGroup 'a(isvu)' 2 42 clicked s "" 0 6 clicked s "" 0)"
expect "click on Reset strip position" "command reset_position" "$(wait_line "$TOUT" .)"
expect "layout" 'u(ia{sv}av) 1 0 1 "children-display" s "submenu" 0' "$(bus call "$SVC" /MenuBar com.canonical.dbusmenu GetLayout iias 0 0 0)"
expect "group properties, repeats kept, unknown left out" \
  'a(ia{sv}) 2 3 2 "label" s "Open adventure panel" "enabled" b true 3 2 "label" s "Open adventure panel" "enabled" b true' \
  "$(bus call "$SVC" /MenuBar com.canonical.dbusmenu GetGroupProperties aias 3 3 42 3 0)"
expect "group properties of the root and the seven items" "8" \
  "$(bus --json=short call "$SVC" /MenuBar com.canonical.dbusmenu GetGroupProperties aias 0 0 | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["data"][0]))')"
expect "separator properties" 'a(ia{sv}) 1 7 1 "type" s "separator"' "$(bus call "$SVC" /MenuBar com.canonical.dbusmenu GetGroupProperties aias 1 7 0)"
expect "property of the root" 'v s "submenu"' "$(bus call "$SVC" /MenuBar com.canonical.dbusmenu GetProperty is 0 children-display)"
expect "missing property" 'Call failed: menu item 3 has no property "visible"' "$(bus call "$SVC" /MenuBar com.canonical.dbusmenu GetProperty is 3 visible 2>&1)"
expect "about to show" "b false" "$(bus call "$SVC" /MenuBar com.canonical.dbusmenu AboutToShow i 3)"
expect "about to show a group" "aiai 0 0" "$(bus call "$SVC" /MenuBar com.canonical.dbusmenu AboutToShowGroup ai 2 3 4)"
expect "unknown item" "Call failed: no menu item 42" "$(bus call "$SVC" /MenuBar com.canonical.dbusmenu GetLayout iias 42 -- -1 0 2>&1)"

say "tooltip Day 3 of the harvest"
say "strip hidden"
grep_monitor() { timeout 5 tail -n +1 -f "$RUNTIME/monitor.fifo.out" | grep -m1 -q "$1"; }
if grep_monitor 'member=NewToolTip'; then ok "NewToolTip emitted"; else bad "NewToolTip emitted"; fi
if grep_monitor 'member=LayoutUpdated'; then ok "LayoutUpdated emitted"; else bad "LayoutUpdated emitted"; fi
expect "tooltip follows the game" '(sa(iiay)ss) "" 0 "Day 3 of the harvest" ""' "$(bus get-property "$SVC" /StatusNotifierItem $IFACE ToolTip)"
expect "relabelled strip item, next revision" 'v s "Show strip"' "$(bus call "$SVC" /MenuBar com.canonical.dbusmenu GetProperty is 5 label)"
expect "revision 2" "2" "$(bus call "$SVC" /MenuBar com.canonical.dbusmenu GetLayout iias 0 0 0 | cut -d' ' -f2)"

say $'notify Relic found\tA <rare> relic & more'
expect "capabilities asked first" "capabilities" "$(wait_line "$FOUT" '^(capabilities|notify)')"
got=$(wait_line "$FOUT" '^(capabilities|notify)')
expect "notify arguments" "notify Keepers of Mossgrove|0||Relic found|A &lt;rare&gt; relic &amp; more|default,Open|image-data=64,64,256,true,8,4,16384|-1 1" "$got"
# A click on the default action: believed from the server that showed it...
echo "token 1 mutter-5d1c" >&"$FIN"
echo "invoke 1 default" >&"$FIN"
expect "notification click with the server's token" $'activation-token mutter-5d1c\ncommand open_notification' \
  "$(wait_line "$TOUT" .)"$'\n'"$(wait_line "$TOUT" .)"
# ...and from nobody else.
bus emit /org/freedesktop/Notifications org.freedesktop.Notifications ActionInvoked us 1 default
echo "invoke 1 other" >&"$FIN"
echo "invoke 7 default" >&"$FIN"
echo "close 1" >&"$FIN"
echo "invoke 1 default" >&"$FIN"
wait_line "$FOUT" '^done invoke' >/dev/null; wait_line "$FOUT" '^done invoke' >/dev/null
wait_line "$FOUT" '^done close' >/dev/null; wait_line "$FOUT" '^done invoke' >/dev/null
bus call "$SVC" /StatusNotifierItem $IFACE Activate ii 0 0
expect "no click from a stranger, another key, a foreign id or a closed one" "command open_panel" "$(wait_line "$TOUT" .)"
say $'notify Second\t&amp;'
expect "markup asked once, body escaped again" "notify Keepers of Mossgrove|0||Second|&amp;amp;|default,Open|image-data=64,64,256,true,8,4,16384|-1 2" "$(wait_line "$FOUT" '^(capabilities|notify)')"

# The watcher goes away and comes back, then hands over directly: exactly
# one registration for each new owner.
stop_desktop
start_desktop --watcher org.freedesktop --notifications none --replace yes
expect "registers with the new owner" "register $SVC" "$(wait_line "$FOUT" '^register')"
B_IN=$FIN B_OUT=$FOUT B_PID=$DESKTOP_PID
start_desktop --watcher org.freedesktop --notifications nocaps --replace yes
expect "registers after a hand-over" "register $SVC" "$(wait_line "$FOUT" '^register')"
if read -r -t 1 extra <&"$FOUT"; then bad "one registration per owner" "$extra"; else ok "one registration per owner"; fi
if read -r -t 1 extra <&"$B_OUT"; then bad "nothing more for the old owner" "$extra"; else ok "nothing more for the old owner"; fi
C_IN=$FIN C_OUT=$FOUT C_PID=$DESKTOP_PID
FIN=$B_IN FOUT=$B_OUT DESKTOP_PID=$B_PID
stop_desktop
FIN=$C_IN FOUT=$C_OUT DESKTOP_PID=$C_PID

# The game's standard output goes away: writes fail, the tray goes on.
exec {TOUT}<&-
bus call "$SVC" /StatusNotifierItem $IFACE Activate ii 0 0
mkfifo "$RUNTIME/tout2"
exec {TOUT}<>"$RUNTIME/tout2"
if bus get-property "$SVC" /StatusNotifierItem $IFACE Id >/dev/null; then ok "still serving after stdout closed"; else bad "still serving after stdout closed"; fi

# Restart: the game is killed, the relaunch command starts detached.
mkfifo "$RUNTIME/relaunched"
bus call "$SVC" /MenuBar com.canonical.dbusmenu Event isvu 8 clicked s "" 0
read -r -t 10 line <"$RUNTIME/relaunched"
expect "relaunched" "relaunched" "$line"
exec {TIN}>&-
rc=0
wait "$TRAY_PID" || rc=$?
expect "restart ends the tray" "0" "$rc"
exec {TOUT}<&-
wait "$GAME_PID" 2>/dev/null
expect "old game killed" "137" "$?"

# --- quit, the bus going away ---------------------------------------------------
start_game
start_tray --game-pid $GAME_PID -- true
expect "ready" "ready notify" "$(wait_line "$TOUT" .)"
SVC="org.freedesktop.StatusNotifierItem-$TRAY_PID-1"
bus call "$SVC" /MenuBar com.canonical.dbusmenu Event isvu 9 clicked s "" 0
expect "quit asks the game" "command quit" "$(wait_line "$TOUT" .)"
echo bye >&"$GIN"
end_tray
expect "the game quits by itself" "exit 0" "$GOT"
wait "$GAME_PID"
expect "game ended normally" "0" "$?"

start_game
start_tray --game-pid $GAME_PID -- true
expect "ready" "ready notify" "$(wait_line "$TOUT" .)"
kill -TERM "$TRAY_PID"
end_tray
expect "SIGTERM ends quietly" "exit 0" "$GOT"

# Clicks while the session is busy quitting: replies stay prompt.
start_tray --game-pid $GAME_PID -- true
expect "ready" "ready notify" "$(wait_line "$TOUT" .)"
SVC="org.freedesktop.StatusNotifierItem-$TRAY_PID-1"
# A failed capabilities question means no markup, and it is not asked again.
say $'notify One\t<b>'
say $'notify Two\t<i>'
expect "capabilities asked" "capabilities" "$(wait_line "$FOUT" '^(capabilities|notify)')"
expect "no markup after a failed question" "notify Keepers of Mossgrove|0||One|<b>|default,Open|image-data=64,64,256,true,8,4,16384|-1 1" "$(wait_line "$FOUT" '^(capabilities|notify)')"
expect "asked once" "notify Keepers of Mossgrove|0||Two|<i>|default,Open|image-data=64,64,256,true,8,4,16384|-1 2" "$(wait_line "$FOUT" '^(capabilities|notify)')"
# A server that never answers: a line on standard error after 5 s, and the
# next notification is tried afresh.
echo silent >&"$FIN"
wait_line "$FOUT" '^done silent' >/dev/null
say $'notify Lost\tnever answered'
wait_line "$FOUT" '^notify' >/dev/null
got=$(timeout 8 tail -n +1 -f "$RUNTIME/tray.err" | grep -m1 'showing a notification')
expect "a silent server times out" "mossgrove-tray: showing a notification: Method call timed out" "$got"
echo answer >&"$FIN"
wait_line "$FOUT" '^done answer' >/dev/null
say $'notify Found\tagain'
expect "the next one works" "notify Keepers of Mossgrove|0||Found|again|default,Open|image-data=64,64,256,true,8,4,16384|-1 4" "$(wait_line "$FOUT" '^notify')"
bus call "$SVC" /MenuBar com.canonical.dbusmenu Event isvu 9 clicked s "" 0
expect "quit asks the game" "command quit" "$(wait_line "$TOUT" .)"
slow=0
for i in $(seq 20); do bus --timeout=1 call "$SVC" /StatusNotifierItem $IFACE Activate ii 0 0 || slow=$((slow + 1)); done
expect "replies while the session waits" "0" "$slow"
kill -TERM "$TRAY_PID"
end_tray
expect "SIGTERM while quit waits" "exit 0" "$GOT"
if kill -0 "$GAME_PID"; then ok "the game was left alone"; else bad "the game was left alone"; fi

# No systemd or elogind library on the system: the tray needs neither.
if [ "$(id -u)" -eq 0 ]; then
  lib=$(ldconfig -p | awk '/libsystemd\.so\.0 /{print $NF; exit}')
  got=$(unshare --mount sh -c 'mount --bind /dev/null "$1" && echo exit | exec "$2" --game-pid $$ -- true' sh "$lib" \
    "$TRAY" 2>/dev/null; echo "exit $?")
  expect "no libsystemd: works all the same" "ready notify"$'\n'"exit 0" "$got"
  wait_line "$FOUT" '^register ' >/dev/null
fi

# The player's language (German), with the game's own label for Quit.
# (bash would warn that this machine has no such locale: the tray needs none.)
# Its own entry (Pause) in place of Settings.
{ LC_ALL=de_DE.UTF-8 start_tray --game-pid "$GAME_PID" --title Hüter --label-quit Feierabend --entry pause=Pause \
  --hide open_settings -- true; } 2>/dev/null
expect "German: ready" "ready notify" "$(wait_line "$TOUT" .)"
svc=$(wait_line "$FOUT" '^register ')
svc=${svc#register }
expect "German: the strip entry" 'v s "Leiste ausblenden"' "$(bus call "$svc" /MenuBar com.canonical.dbusmenu GetProperty is 5 label)"
expect "the game's own entry" 'v s "Pause"' "$(bus call "$svc" /MenuBar com.canonical.dbusmenu GetProperty is 11 label)"
expect "Settings hidden" 'Call failed: no menu item 4' "$(bus call "$svc" /MenuBar com.canonical.dbusmenu GetProperty is 4 label 2>&1)"
bus call "$svc" /MenuBar com.canonical.dbusmenu Event isvu 11 clicked s "" 0
expect "its click reaches the game" "command pause" "$(wait_line "$TOUT" .)"
say "entry pause checked"
checked() { [ "$(bus call "$svc" /MenuBar com.canonical.dbusmenu GetProperty is 11 toggle-state 2>&1)" = "v i 1" ]; }
until_true checked && ok "the game checks its entry" || bad "the game checks its entry"
expect "German: the game's own Quit" 'v s "Feierabend"' "$(bus call "$svc" /MenuBar com.canonical.dbusmenu GetProperty is 9 label)"
say $'notify Fund\tim Hain'
expect "German: the notification's action" "default,Öffnen" "$(wait_line "$FOUT" '^notify ' | cut -d'|' -f6)"
say exit
end_tray
expect "German: a clean end" "exit 0" "$GOT"

# Two games in PID namespaces of their own (as in sandboxes), each tray its
# namespace's PID 1: the second takes the name's next instance.
if [ "$(id -u)" -eq 0 ]; then
  for i in 1 2; do
    mkfifo "$RUNTIME/ns$i.in" "$RUNTIME/ns$i.out"
    sleep 100000 >"$RUNTIME/ns$i.in" &
    track $!
    unshare --pid --fork --kill-child --mount-proc sh -c 'sleep 100000 & exec "$0" --game-pid $! -- true' "$TRAY" \
      <"$RUNTIME/ns$i.in" >"$RUNTIME/ns$i.out" 2>>"$RUNTIME/tray.err" &
    track $!
    exec {NSOUT}<"$RUNTIME/ns$i.out"
    expect "sandboxed tray $i: ready" "ready notify" "$(wait_line "$NSOUT" .)"
    exec {NSOUT}<&-
    expect "sandboxed tray $i: registered" "register $IFACE-1-$i" "$(wait_line "$FOUT" '^register ')"
  done
fi

start_tray --game-pid $GAME_PID -- true
expect "ready" "ready notify" "$(wait_line "$TOUT" .)"
say "heartbeat"
stop "$BUS_PID"
expect "bus gone" "error failed lost the connection to the D-Bus session bus" "$(wait_line "$TOUT" .)"
end_tray
expect "its exit code" "exit 1" "$GOT"

finish
