#!/usr/bin/env bash
# mossgrove-tray against bus clients that would exhaust it: one that sends
# 100,000 menu calls and never reads a reply (on dbus-broker, which does not
# throttle it, the tray's answers pile up), and one valid GetGroupProperties
# call with a 30 MiB array of ids. The tray stays on the bus, answers a
# host's call afterwards, keeps its icon, and its memory stays bounded
# (loosely here, where the sanitizers' allocator holds what is freed;
# bench/bus_hogs.sh gives the figures of a release build).
# Usage: e2e_tray_bus_hogs.sh path/to/mossgrove-tray path/to/fake_desktop path/to/bus_hog
TRAY=$(realpath "$1")
DESKTOP=$(realpath "$2")
HOG=$(realpath "$3")
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# The sanitizers' allocator keeps freed memory for a while; held to less here.
export ASAN_OPTIONS=${ASAN_OPTIONS:-}:quarantine_size_mb=1:allocator_release_to_os_interval_ms=0
# answers: a host's call, answered.
answers() { bus call "$SVC" /MenuBar com.canonical.dbusmenu GetLayout iias 0 0 0 | grep -q '^u(ia'; }
# notes TEXT: how many lines of the tray's say TEXT (a bus that throttles the
# client, as dbus-daemon does, leaves the tray nothing to drop).
notes() { grep -c "$1" "$RUNTIME/tray.err" || true; }

start_bus
start_desktop --watcher org.kde --notifications none
start_game
start_tray --game-pid "$GAME_PID" -- true
expect "ready" "ready notify" "$(wait_line "$TOUT" .)"
SVC=org.kde.StatusNotifierItem-$TRAY_PID-1
expect "registered" "register $SVC" "$(wait_line "$FOUT" '^register')"
check "answers a host" answers
idle=$(status_kib "$TRAY_PID" VmRSS)

# A client that never reads.
mkfifo "$RUNTIME/hog.in" "$RUNTIME/hog.out"
"$HOG" noread "$SVC" 100000 <"$RUNTIME/hog.in" >"$RUNTIME/hog.out" &
HOG_PID=$!
track "$HOG_PID"
exec {HIN}>"$RUNTIME/hog.in" {HOUT}<"$RUNTIME/hog.out"
expect "a client that never reads: its calls all sent" "sent 100000" "$(wait_line "$HOUT" . 120)"
check "meanwhile the tray answers a host" answers
during=$(status_kib "$TRAY_PID" VmHWM)
exec {HIN}>&-
wait "$HOG_PID"
check "the client gone: the tray answers a host" answers
after=$(status_kib "$TRAY_PID" VmRSS)
if [ $((during - idle)) -lt 16384 ]; then ok "its peak memory stays within 16 MB of idle ($idle KiB idle, $during KiB at most)"; else
  bad "its peak memory stays within 16 MB of idle" "$idle KiB idle, $during KiB at most"; fi
if [ $((after - idle)) -lt 8192 ]; then ok "and comes back within 8 MB ($after KiB)"; else bad "and comes back within 8 MB" "$after KiB"; fi
if [ "$(notes 'not answering')" -le 1 ]; then ok "at most one note for the client ($(notes "not answering"))"; else bad "at most one note for the client" "$(notes 'not answering')"; fi

# One valid call of 30 MiB (the private bus's limit is 32).
expect "a call of 30 MiB: not kept, not answered" "no answer" "$("$HOG" huge "$SVC" 30 2>&1)"
check "the tray still on the bus, answering" answers
if [ "$(notes 'ignoring a message of')" -le 1 ]; then ok "at most one note for the message ($(notes "ignoring a message of"))"; else bad "at most one note for the message"; fi
big=$(status_kib "$TRAY_PID" VmHWM)
if [ $((big - idle)) -lt 16384 ]; then ok "its peak memory stays within 16 MB of idle ($big KiB at most)"; else
  bad "its peak memory stays within 16 MB of idle" "$big KiB at most"; fi
expect "its name still its own" "b true" "$(bus call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus \
  NameHasOwner s "$SVC")"
say exit
end_tray
expect "ends well" "exit 0" "$GOT"
finish
