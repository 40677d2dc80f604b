#!/usr/bin/env bash
# Builds the Debian package from a copy of the source tree (so nothing lands
# beside the repository), checks it with lintian, and leaves the .deb in
# out/. With --install it also installs it and checks the installed
# programs and manual pages.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
work=$(mktemp -d /tmp/mossgrove-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/mossgrove"
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work/mossgrove"
(cd "$work/mossgrove" && dpkg-buildpackage -b -us -uc)
mkdir -p out
deb=$(ls "$work"/mossgrove-helpers_*.deb)
cp "$deb" out/
echo "built out/$(basename "$deb")"
lintian --fail-on error "$deb"
if [ "${1:-}" = --install ]; then
  apt-get install -y -q "$PWD/out/$(basename "$deb")" >/dev/null
  mossgrove-dock --help 2>/dev/null || [ $? -eq 2 ]
  mossgrove-tray --help 2>/dev/null || [ $? -eq 2 ]
  for page in mossgrove-dock mossgrove-tray; do
    [ -z "$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings "$page" 2>&1 >/dev/null)" ] || { echo "man $page warns" >&2; exit 1; }
  done
  echo "installed and checked"
fi
