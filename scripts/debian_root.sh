#!/usr/bin/env bash
# Makes (once) and prints the path of a cached Debian tree: a sysroot to build
# against or a player's system to run in. Usage:
#   scripts/debian_root.sh SUITE VARIANT [PACKAGE...]
# SUITE: bullseye, trixie, forky...; VARIANT: extract (the packages alone,
# for a sysroot) or minbase/apt (a bootable userland). Trees live under
# $MOSSGROVE_CACHE/roots (/var/cache/mossgrove for root, where unprivileged
# sandboxes can read them, else ~/.cache/mossgrove), keyed by what was asked,
# so a second run is instant; the packages come from the mirror apt uses here.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 SUITE VARIANT [PACKAGE...]" >&2; exit 2; }
suite=$1 variant=$2
shift 2
default_cache=$HOME/.cache/mossgrove
[ "$(id -u)" -ne 0 ] || default_cache=/var/cache/mossgrove
cache=${MOSSGROVE_CACHE:-$default_cache}/roots
key=$(printf '%s\n' "$suite" "$variant" "$@" | sha256sum | cut -c1-12)
root=$cache/$suite-$variant-$key
mkdir -p "$cache"
# One maker per tree: others wait for it, then find it complete.
exec 9>"$root.lock"
flock 9
if [ -e "$root/.complete" ]; then
  echo "$root"
  exit 0
fi
if ! command -v mmdebstrap >/dev/null; then
  apt-get install -y -q -o DPkg::Lock::Timeout=900 mmdebstrap >&2
fi
# The archive apt already uses (not its security or updates suites).
mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' |
  awk '$2 !~ /-/ { print $1; exit }')
[ -n "$mirror" ] || { echo "$0: no Debian archive in apt's sources" >&2; exit 1; }
# A maker that died leaves its part; what it mounted there went with it.
if grep -q " $root.part/" /proc/mounts; then
  echo "$0: $root.part still has mounts; unmount them first" >&2
  exit 1
fi
rm -rf --one-file-system "$root" "$root.part"
include=()
[ $# -eq 0 ] || include=(--include="$(IFS=,; echo "$*")")
# The mirror may be a dated snapshot whose Release files have expired.
mmdebstrap --quiet --variant="$variant" --aptopt='Acquire::Check-Valid-Until "false"' "${include[@]}" "$suite" "$root.part" "$mirror" >&2
if [ "$variant" = extract ]; then
  # A sysroot is read from outside: links to /lib/... must stay inside it.
  find "$root.part" -type l -lname '/*' -printf '%p %l\n' | while read -r link target; do
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$root.part$target")" "$link"
  done
fi
touch "$root.part/.complete"
mv "$root.part" "$root"
echo "$root"
