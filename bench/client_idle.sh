#!/usr/bin/env bash
# An idle frame of the client library: CPU time and system calls per frame
# and helper, with both helpers running and silent, at 60 frames a second.
# The CPU figure is taken without strace; the count with strace, between
# the program's getppid() markers, less the frames' own nanosleep and the
# clock_gettime calls that measure them.
# Usage: bench/client_idle.sh [BUILD_DIR] [FRAMES]
set -euo pipefail
build=${1:-build}
frames=${2:-600}
ninja -C "$build" client_idle >/dev/null
"$build/client_idle" "$frames"
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT
strace -qq -o "$trace" "$build/client_idle" "$frames" >/dev/null
awk -v frames="$frames" '
  /^getppid\(/ { inside = !inside; next }
  inside && !/^(nanosleep|clock_nanosleep|clock_gettime)\(/ { n++; split($0, a, "("); by[a[1]]++ }
  END {
    printf "syscalls_per_frame_per_helper %.2f\n", n / frames / 2
    for (c in by) printf "  %-14s %.3f per frame\n", c, by[c] / frames
  }' "$trace"
