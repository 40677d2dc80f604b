#!/usr/bin/env bash
# The kernel each part needs is said once, in scripts/kernel_floors; the
# README's table, the manual pages, the client library's header and the
# programs' own messages must say the same version, and no other.
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
failed=0 passed=0
check() { # check WHAT FILE VERSION: FILE says "Linux VERSION" and no other "Linux N.N"
  local what=$1 file=$2 want=$3 others
  local text
  text=$(tr -s '\n\t ' '   ' <"$file")
  others=$(grep -o 'Linux [0-9]\+\.[0-9]\+ or later' <<<"$text" | sort -u | grep -v "^Linux $want or later$")
  if grep -q "Linux $want or later" <<<"$text" && [ -z "$others" ]; then
    passed=$((passed + 1))
  else
    echo "FAIL $what: ${file#"$top"/} must say \"Linux $want or later\" and no other floor${others:+ (says: $others)}"
    failed=$((failed + 1))
  fi
}
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
floor() { awk -v p="$1" '$1 == p { print $2 }' "$top/scripts/kernel_floors"; }
for part in mossgrove-dock mossgrove-tray mossgrove-client; do
  grep -m1 "^| \`$part\`" "$top/README.md" >"$tmp"
  check "README's table, $part" "$tmp" "$(floor "$part")"
done
check "the dock's page" "$top/docs/mossgrove-dock.1.scd" "$(floor mossgrove-dock)"
check "the dock's message" "$top/dock/wayland_linux.cc" "$(floor mossgrove-dock)"
check "the tray's page" "$top/docs/mossgrove-tray.1.scd" "$(floor mossgrove-tray)"
check "the tray's message" "$top/tray/process_linux.cc" "$(floor mossgrove-tray)"
check "the library's page" "$top/docs/mossgrove-client.3.scd" "$(floor mossgrove-client)"
check "the library's header" "$top/client/mossgrove.h" "$(floor mossgrove-client)"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
