#!/usr/bin/env bash
# The tray's memory under hostile bus clients (tests/e2e_tray_bus_hogs.sh: a
# client that never reads 100,000 replies, one call of 30 MiB), release
# build, on dbus-daemon and on dbus-broker: idle, at most, and after.
# Usage: bench/bus_hogs.sh [mossgrove-tray]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build mossgrove-tray fake_desktop bus_hog >/dev/null
TRAY=$(realpath "${1:-build/mossgrove-tray}")
for bus in daemon broker; do
  echo "== dbus-$bus"
  MOSSGROVE_BUS=$([ "$bus" = broker ] && echo broker || echo) \
    tests/e2e_tray_bus_hogs.sh "$TRAY" build/fake_desktop build/bus_hog | grep -E 'memory|comes back|note|passed'
done
