#!/usr/bin/env bash
# A game in a bubblewrap sandbox with a PID namespace of its own, started
# through examples/sandbox/launcher.sh: "Restart game" kills it and the game
# that the tray starts again lives on in the same sandbox.
# Usage: e2e_sandbox.sh path/to/mossgrove-tray path/to/fake_desktop
TRAY=$(realpath "$1")
DESKTOP=$(realpath "$2")
LAUNCHER=$(realpath "$(dirname "$0")/../examples/sandbox/launcher.sh")
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

start_bus
start_desktop
# The game: a script that starts the tray with itself as the relaunch
# command, notes what happens in LOG, and plays (heartbeats) until killed.
cat >"$RUNTIME/game.sh" <<'GAME'
#!/bin/bash
coproc TRAY { mossgrove-tray --game-pid $$ --title "Sandboxed" -- /bin/bash "$0"; }
exec {TO_TRAY}>&"${TRAY[1]}"
read -r line <&"${TRAY[0]}"
echo "game $$: $line" >>"$LOG"
while :; do echo heartbeat >&$TO_TRAY; sleep 1; done
GAME
PATH=$(dirname "$TRAY"):$PATH
export LOG=$RUNTIME/log PATH
: >"$LOG"
bwrap --dev-bind / / --proc /proc --unshare-pid --die-with-parent "$LAUNCHER" /bin/bash "$RUNTIME/game.sh" \
  2>"$RUNTIME/sandbox.err" &
SANDBOX=$!
track $SANDBOX

first=$(wait_line "$FOUT" '^register ')
SVC=${first#register }
logged() { [ "$(wc -l <"$LOG")" -ge "$1" ]; }
until_true logged 1
expect "the game's tray is ready" "ready notify" "$(sed -n '1s/^game [0-9]*: //p' "$LOG")"
bus call "$SVC" /MenuBar com.canonical.dbusmenu Event isvu 8 clicked i 0 0 >/dev/null
second=$(wait_line "$FOUT" '^register ')
if [ -n "$second" ]; then ok "the restarted game's tray registers ($second)"; else bad "the restarted game's tray registers"; fi
until_true logged 2
expect "the restarted game runs in the sandbox" "ready notify" "$(sed -n '2s/^game [0-9]*: //p' "$LOG")"
if ! gone "$SANDBOX"; then ok "the sandbox lives on"; else bad "the sandbox lives on" "$(cat "$RUNTIME/sandbox.err")"; fi
stop "$SANDBOX"
stop_desktop
finish
