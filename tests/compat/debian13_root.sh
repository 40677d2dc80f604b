#!/usr/bin/env bash
# Makes (once) and prints the cached Debian 13 tree that the suite's Debian 13
# rows run their components from: trixie.packages, with their set-up scripts.
set -euo pipefail
here=$(dirname "$0")
mapfile -t packages < <(grep -v '^#' "$here/trixie.packages")
exec "$here/../../scripts/debian_root.sh" trixie minbase "${packages[@]}"
