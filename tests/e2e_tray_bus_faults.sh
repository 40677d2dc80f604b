#!/usr/bin/env bash
# mossgrove-tray against a session bus that misbehaves while it connects
# (tests/fake_bus.py): each way has its documented exit code and one error
# line, and SIGTERM or SIGINT at any stage ends the tray at once with exit 0.
# Usage: e2e_tray_bus_faults.sh path/to/mossgrove-tray
TRAY=$(realpath "$1")
HERE=$(realpath "$(dirname "$0")")
# shellcheck source=lib.sh
. "$HERE/lib.sh"

# fake_bus FIRST [LATER]: the bad bus on a fresh path, its lines on fd BOUT.
fake_bus() {
  BUS_PATH=$RUNTIME/bus.$RANDOM
  mkfifo "$BUS_PATH.out"
  python3 "$HERE/fake_bus.py" "$BUS_PATH" "$@" >"$BUS_PATH.out" &
  track $!
  exec {BOUT}<"$BUS_PATH.out"
  wait_line "$BOUT" '^listening' >/dev/null || bad "the fake bus starts"
}
# run_tray: the tray on it, in the background; sets PID and OUT.
run_tray() {
  OUT=$RUNTIME/out.$RANDOM
  DBUS_SESSION_BUS_ADDRESS=${ADDRESS:-unix:path=$BUS_PATH} "$TRAY" --wait-for-host --game-pid "$GAME_PID" -- true \
    </dev/null >"$OUT" 2>>"$RUNTIME/tray.err" &
  PID=$!
  track $PID
}
# ended: waits for it; GOT is its output and "exit N".
ended() {
  local rc=0
  wait "$PID" || rc=$?
  GOT=$(cat "$OUT"; echo "exit $rc")
}
# signaled SIG: sends it and waits; GOT as ended's, or "took N ms" when the
# tray took more than 2 s (0.2 s is the promise; the margin is for a loaded
# machine).
signaled() {
  local start end
  start=$(date +%s%N)
  kill -"$1" "$PID"
  ended
  end=$(date +%s%N)
  [ $(((end - start) / 1000000)) -lt 2000 ] || GOT="took $(((end - start) / 1000000)) ms"
}

start_game
# How each misbehaviour ends the tray.
connecting="connecting to the D-Bus session bus"
rows=(
  "mute|error failed $connecting: no answer within 5s|exit 1"
  "slow|error failed $connecting: no answer within 5s|exit 1"
  "hellomute|error failed $connecting: no answer within 5s|exit 1"
  "flood|error failed $connecting: no answer within 5s|exit 1"
  "reset|error failed $connecting: connection reset by peer|exit 1"
  "malformed|error failed $connecting: the bus sent a malformed message: a message of protocol version 2|exit 1"
  "garbage|error unsupported $connecting: the bus refuses this program's authentication (it answered \"\\x7fELF nothing of D-Bus here\")|exit 3"
  "reject|error unsupported $connecting: the bus refuses this program's authentication (it answered \"REJECTED EXTERNAL\")|exit 3"
)
for row in "${rows[@]}"; do
  IFS='|' read -r how line code <<<"$row"
  fake_bus "$how"
  run_tray
  ended
  expect "$how: $code" "$line"$'\n'"$code" "$GOT"
done

# A full listen backlog is waited out: the tray connects a second later
# (and is refused here, which tells that it did).
fake_bus full reject
run_tray
ended
expect "a full backlog: connected once there is room" "error unsupported $connecting: the bus refuses this program's \
authentication (it answered \"REJECTED EXTERNAL\")"$'\n'"exit 3" "$GOT"

# Every address in order, the first that connects wins; an address with
# nothing the tray speaks is the desktop's lack (exit 3), named.
start_bus
ADDRESS="unix:path=$RUNTIME/no-bus-here;unix:abstract=no-bus-here-$$;unix:path=$BUS_DIR/bus"
run_tray
if until_true grep -q '^ready notify$' "$OUT"; then ok "dead addresses first: the live one is the bus"; else
  bad "dead addresses first: the live one is the bus" "$(cat "$OUT")"; fi
signaled TERM
ADDRESS="tcp:host=localhost,port=1;unix:tmpdir=/tmp;autolaunch:"
run_tray
ended
expect "only transports it cannot speak: unsupported, named" "error unsupported $connecting: the session bus's \
address offers no transport this program speaks (tcp:, unix:tmpdir=, autolaunch:; it speaks unix:path= and \
unix:abstract=)"$'\n'"exit 3" "$GOT"
unset ADDRESS
stop "$BUS_PID"

# SIGTERM or SIGINT while connecting: authenticating, waiting for Hello's
# answer, or on a bus that was stopped.
for sig in TERM INT; do
  for how in mute slow hellomute flood; do
    fake_bus "$how"
    run_tray
    wait_line "$BOUT" "^accepted 1" >/dev/null || bad "SIG$sig, $how: the tray connects"
    signaled "$sig"
    expect "SIG$sig while the bus is $how: at once, exit 0" "exit 0" "$GOT"
  done
done
start_bus
kill -STOP "$BUS_PID"
BUS_PATH=$BUS_DIR/bus
run_tray
until_true sh -c "ls -l /proc/$PID/fd | grep -q socket" || bad "the tray connects to the stopped bus"
signaled TERM
expect "SIGTERM with the bus stopped: at once, exit 0" "exit 0" "$GOT"
kill -CONT "$BUS_PID"
finish
