#!/usr/bin/env bash
# mossgrove-tray with one system call failing (an LD_PRELOAD shim): every
# failure is one error line and exit 1, never a hang.
# Usage: e2e_tray_faults.sh path/to/mossgrove-tray path/to/fake_desktop path/to/fault_shim.so
TRAY=$(realpath "$1")
DESKTOP=$(realpath "$2")
SHIM=$(realpath "$3")
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# The sanitizers' runtime must come first otherwise; the shim only wraps libc.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0

start_bus
mkfifo "$RUNTIME/fin" "$RUNTIME/fout"
"$DESKTOP" --watcher org.freedesktop --notifications markup <"$RUNTIME/fin" >"$RUNTIME/fout" &
track $!
exec {FIN}>"$RUNTIME/fin" {FOUT}<"$RUNTIME/fout"
wait_line "$FOUT" '^ready$' >/dev/null || bad "fake desktop did not start"

# call, then the output the tray gives (after "ready notify" where start-up
# got that far); the game's input stays open, so only the fault ends the run.
# Everything that can fail is made before "ready notify": only the loop's own
# wait can fail after it.
cases=(
  "signalfd|error failed signalfd: too many open files"
  "socket|error failed connecting to the D-Bus session bus: too many open files"
  "poll|ready notify"$'\n'"error failed wait: too many open files"
)
for c in "${cases[@]}"; do
  call=${c%%|*}
  want=${c#*|}
  sleep 1000 &
  game=$!
  track $game
  mkfifo "$RUNTIME/in"
  sleep 1000 >"$RUNTIME/in" &
  holder=$!
  track $holder
  got=$(MOSSGROVE_FAULT=$call LD_PRELOAD="$SHIM" timeout 10 "$TRAY" --game-pid $game -- true <"$RUNTIME/in" 2>/dev/null
    echo "exit $?")
  rm -f "$RUNTIME/in"
  expect "$call fails" "$want"$'\nexit 1' "$got"
  stop $holder
  stop $game
done

finish
