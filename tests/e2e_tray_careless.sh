#!/usr/bin/env bash
# mossgrove-tray with a careless game and broken peers: text that is not
# UTF-8, notification bursts, endless lines, a bus that never speaks, and a
# watcher that changes hands a hundred times.
# Usage: e2e_tray_careless.sh path/to/mossgrove-tray path/to/fake_desktop
TRAY=$(realpath "$1")
DESKTOP=$(realpath "$2")
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
IFACE=org.freedesktop.StatusNotifierItem

# --- a bus that accepts and never speaks ------------------------------------------
mkfifo "$RUNTIME/mute.out"
python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen(8)
print("listening", flush=True)
held = []
while True:
    held.append(s.accept())' "$RUNTIME/mute" >"$RUNTIME/mute.out" &
track $!
exec {MUTE}<"$RUNTIME/mute.out"
wait_line "$MUTE" '^listening' >/dev/null || bad "the mute bus did not start"
start_game
got=$(DBUS_SESSION_BUS_ADDRESS=unix:path=$RUNTIME/mute timeout 20 "$TRAY" --game-pid $GAME_PID -- true </dev/null; echo "exit $?")
expect "mute bus: one error line" $'error failed connecting to the D-Bus session bus: no answer within 5s\nexit 1' "$got"

# --- text that is not UTF-8 ---------------------------------------------------------
start_bus
start_desktop --watcher org.freedesktop --notifications plain
start_tray --game-pid $GAME_PID --title $'Keepers\xff of\xc3 Mossgrove' -- true
expect "ready" "ready notify" "$(wait_line "$TOUT" .)"
SVC="$IFACE-$TRAY_PID-1"
expect "a title mended" 's "Keepers\357\277\275 of\357\277\275 Mossgrove"' \
  "$(bus get-property "$SVC" /StatusNotifierItem $IFACE Title)"
say $'tooltip Day\xfe 3'
say $'notify Relic\xc0\tfound\xe2\x82'
expect "notification mended" $'notify Keepers\uFFFD of\uFFFD Mossgrove|0||Relic\uFFFD|found\uFFFD\uFFFD|default,Open|image-data=64,64,256,true,8,4,16384|-1 1' \
  "$(wait_line "$FOUT" '^notify')"
props=$(bus --json=short call "$SVC" /StatusNotifierItem org.freedesktop.DBus.Properties GetAll s $IFACE |
  python3 -c 'import json,sys; d = json.load(sys.stdin)["data"][0]; print(len(d), d["ToolTip"]["data"][2])')
expect "every property readable, the tooltip mended" $'15 Day\uFFFD 3' "$props"

# --- a 100 MB line without a line feed, then a command ----------------------------------
before=$(status_kib $TRAY_PID VmRSS)
head -c $((100 << 20)) /dev/zero | tr '\0' 'x' >&"$TIN"
printf '\n' >&"$TIN"  # the long line ends; it is dropped whole
say "tooltip after the flood"
say "notify flood over"
wait_line "$FOUT" '\|flood over\|' >/dev/null || bad "the tray takes lines after the flood"
expect "the command after the long line" '(sa(iiay)ss) "" 0 "after the flood" ""' "$(bus get-property "$SVC" /StatusNotifierItem $IFACE ToolTip)"
after=$(status_kib $TRAY_PID VmRSS)
if [ $((after - before)) -lt 8192 ]; then ok "memory stays flat ($before KiB, then $after KiB)"; else bad "memory stays flat" "$before KiB, then $after KiB"; fi
expect "one note for the long line" "mossgrove-tray: ignoring a line longer than 1048576 bytes" "$(grep -c 'longer than' "$RUNTIME/tray.err" | sed 's/^1$/mossgrove-tray: ignoring a line longer than 1048576 bytes/')"

# --- a burst of 1000 notifications on a bus with 128 pending replies at most -------------
seq 1 1000 | sed 's/^/notify n/' >&"$TIN"
last=$(wait_line "$FOUT" '^notify Keepers.*\|n1000\|')
if [ -n "$last" ]; then ok "the newest notification is shown"; else bad "the newest notification is shown"; fi
say "notify marker"
wait_line "$FOUT" '\|marker\|' >/dev/null
dropped=$(sed -n 's/^mossgrove-tray: dropped \([0-9]*\) notifications of a burst.*/\1/p' "$RUNTIME/tray.err")
if [ -n "$dropped" ] && [ "$dropped" -gt 900 ]; then ok "one note for the burst (dropped $dropped)"; else bad "one note for the burst" "$(cat "$RUNTIME/tray.err")"; fi
expect "no bus errors" "0" "$(grep -c 'showing a notification' "$RUNTIME/tray.err" || true)"
say exit
end_tray
expect "ends well" "exit 0" "$GOT"

# --- a 10 KB title in a text of 10,000 marks, shown when the game ends --------------------
# Both fit a command line; expanded whole the tooltip would be 100 MB.
title=$(head -c 10000 /dev/zero | tr '\0' 'K')
marks=$(printf '{title}%.0s' $(seq 10000))
game=$GAME_PID game_in=$GIN
start_game
start_tray --game-pid $GAME_PID --title "$title" --text-stopped "$marks" -- true
expect "long texts: ready" "ready notify" "$(wait_line "$TOUT" .)"
SVC="$IFACE-$TRAY_PID-1"
echo >&"$GIN"  # the game ends without a word
stopped_tip() { bus --json=short get-property "$SVC" /StatusNotifierItem $IFACE ToolTip |
  python3 -c 'import json,sys; t = json.load(sys.stdin)["data"][2]; print(len(t.encode()), set(t))'; }
stopped_cut() { [ "$(stopped_tip 2>/dev/null)" = "4096 {'K'}" ]; }
if until_true stopped_cut; then
  ok "long texts: the stopped tooltip cut at 4,096 bytes"
else
  bad "long texts: the stopped tooltip cut at 4,096 bytes" "$(stopped_tip)"
fi
peak=$(status_kib "$TRAY_PID" VmHWM)
if [ "$peak" -lt 65536 ]; then ok "long texts: the tray's peak memory stays small ($peak KiB)"; else
  bad "long texts: the tray's peak memory stays small" "$peak KiB"; fi
say exit
end_tray
expect "long texts: ends well" "exit 0" "$GOT"
GAME_PID=$game GIN=$game_in
stop_desktop

# --- the watcher changes hands a hundred times ------------------------------------------
start_desktop --watcher org.freedesktop --notifications none --replace yes
start_tray --game-pid $GAME_PID -- true
wait_line "$TOUT" '^ready' >/dev/null
SVC="$IFACE-$TRAY_PID-1"
expect "first registration" "register $SVC" "$(wait_line "$FOUT" '^register')"
mkfifo "$RUNTIME/churn.in" "$RUNTIME/churn.out"
sleep 100000 >"$RUNTIME/churn.in" &
track $!
exec {CHURN}<>"$RUNTIME/churn.out"
for i in $(seq 100); do
  "$DESKTOP" --watcher org.freedesktop --notifications none --replace yes <"$RUNTIME/churn.in" >&"$CHURN" &
  track $!
  wait_line "$CHURN" '^ready$' >/dev/null || bad "owner $i did not start"
done
expect "the last owner gets one registration" "register $SVC" "$(wait_line "$CHURN" '^register')"
# A round trip through the tray after the last owner settled, then one more
# settle's worth of round trips: no second registration comes.
bus call "$SVC" /MenuBar com.canonical.dbusmenu AboutToShow i 0 >/dev/null
extra=$(timeout 1 cat <&"$CHURN" | grep -c '^register' || true)
expect "no other owner registered" "0" "$extra"
say exit
end_tray
expect "ends well" "exit 0" "$GOT"

finish
