# Shared helpers of the end-to-end scripts: a private runtime dir, processes
# started and stopped by PID, checks and the closing count line.
# Source it; it sets a trap that stops everything the script started.

set -u
RUNTIME=$(mktemp -d /tmp/mossgrove-e2e.XXXXXX)
chmod 700 "$RUNTIME"
export XDG_RUNTIME_DIR=$RUNTIME
STARTED=()
PASSED=0
FAILED=0

cleanup() {
  local i
  for ((i = ${#STARTED[@]} - 1; i >= 0; i--)); do
    kill "${STARTED[i]}" 2>/dev/null || true
  done
  for ((i = ${#STARTED[@]} - 1; i >= 0; i--)); do
    wait "${STARTED[i]}" 2>/dev/null || true
  done
  rm -rf "$RUNTIME"
}
trap cleanup EXIT

# track PID: remember a background process so that cleanup stops it.
track() { STARTED+=("$1"); }

# stop PID: stop one tracked process now and wait for it.
stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

ok() {
  PASSED=$((PASSED + 1))
  echo "ok   $1"
}

bad() {
  FAILED=$((FAILED + 1))
  echo "FAIL $1" >&2
  [ $# -gt 1 ] && printf '     %s\n' "${@:2}" >&2
  return 0
}

# expect NAME WANT GOT
expect() {
  if [ "$2" == "$3" ]; then ok "$1"; else bad "$1" "want: $2" "got:  $3"; fi
}

# finish: the closing line, and the exit code.
finish() {
  echo "$PASSED passed, $FAILED failed"
  [ "$FAILED" -eq 0 ]
}

# start_xvfb ARGS...: starts Xvfb on a free display; sets DISPLAY and XVFB_PID.
start_xvfb() {
  local fifo=$RUNTIME/displayfd.$RANDOM
  mkfifo "$fifo"
  Xvfb -displayfd 5 -nolisten tcp -noreset "$@" 5>"$fifo" 2>"$RUNTIME/xvfb.log" &
  XVFB_PID=$!
  track "$XVFB_PID"
  local n
  read -r -t 20 n <"$fifo" || { echo "Xvfb did not start" >&2; cat "$RUNTIME/xvfb.log" >&2; exit 1; }
  rm -f "$fifo"
  export DISPLAY=:$n
}

# wait_line FD PATTERN: reads lines from FD (10 s at most) until one matches
# the extended regular expression; prints it.
wait_line() {
  local line
  while IFS= read -r -t 10 -u "$1" line; do
    if [[ $line =~ $2 ]]; then
      printf '%s\n' "$line"
      return 0
    fi
  done
  return 1
}

# wait_prop WINDOW|-root PROPERTY PATTERN: follows the property with xprop
# -spy until its line matches; prints the line.
wait_prop() {
  local target=(-id "$1")
  [ "$1" = -root ] && target=(-root)
  local fifo=$RUNTIME/spy.$RANDOM
  mkfifo "$fifo"
  timeout 15 xprop "${target[@]}" -spy "$2" >"$fifo" 2>/dev/null &
  local pid=$!
  local rc=0
  local fd
  exec {fd}<"$fifo"
  wait_line "$fd" "$3" || rc=1
  exec {fd}<&-
  stop "$pid"
  rm -f "$fifo"
  return $rc
}
