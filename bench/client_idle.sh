#!/usr/bin/env bash
# An idle frame of the client library, in C and through the Python binding:
# CPU time and system calls per frame and helper, with both helpers running
# and silent, at 60 frames a second. The CPU figure is taken without
# strace; the count with strace, between the program's getppid() markers,
# less the frames' own sleep and the calls that read the clocks.
# Usage: bench/client_idle.sh [BUILD_DIR] [FRAMES]
set -euo pipefail
build=${1:-build}
frames=${2:-600}
here=$(dirname "$0")
ninja -C "$build" client_idle mossgrove-client-shared >/dev/null
export MOSSGROVE_CLIENT_LIBRARY
MOSSGROVE_CLIENT_LIBRARY=$(realpath "$build/libmossgrove-client.so.1")
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT
for game in C Python; do
  case $game in
  C) run=("$build/client_idle" "$frames") ;;
  Python) run=(python3 "$here/client_idle.py" "$frames") ;;
  esac
  echo "== $game"
  "${run[@]}"
  strace -qq -o "$trace" "${run[@]}" >/dev/null
  # Between the last two markers: Python's start-up calls getppid too.
  awk -v frames="$frames" '
    { line[NR] = $0 }
    /^getppid\(/ { first = last; last = NR }
    END {
      for (i = first + 1; i < last; i++) {
        if (line[i] ~ /^(nanosleep|clock_nanosleep|clock_gettime)\(/) continue
        n++; split(line[i], a, "("); by[a[1]]++
      }
      printf "syscalls_per_frame_per_helper %.2f\n", n / frames / 2
      for (c in by) printf "  %-14s %.3f per frame\n", c, by[c] / frames
    }' "$trace"
done
