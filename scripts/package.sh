#!/usr/bin/env bash
# Builds the Debian packages from a copy of the source tree (so nothing lands
# beside the repository), checks it with lintian, and leaves the .deb in
# out/. With --install it also installs it and checks the installed
# programs and manual pages.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
work=$(mktemp -d /tmp/mossgrove-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/mossgrove"
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work/mossgrove"
(cd "$work/mossgrove" && dpkg-buildpackage -b -us -uc)
mkdir -p out
debs=("$work"/mossgrove-helpers_*.deb "$work"/libmossgrove-client1_*.deb "$work"/mossgrove-client-dev_*.deb)
cp "${debs[@]}" out/
for deb in "${debs[@]}"; do
  echo "built out/$(basename "$deb")"
  lintian --fail-on error "$deb"
done
if [ "${1:-}" = --install ]; then
  apt-get install -y -q "${debs[@]/#$work/$PWD/out}" >/dev/null
  mossgrove-dock --help 2>/dev/null || [ $? -eq 2 ]
  mossgrove-tray --help 2>/dev/null || [ $? -eq 2 ]
  # The installed header builds a program as a game would, in C99.
  printf '#define MOSSGROVE_IMPLEMENTATION\n#include <mossgrove.h>\nint main(void) { mg_tray_stop(NULL); return 0; }\n' >"$work/game.c"
  read -ra cflags <<<"$(pkg-config --cflags mossgrove-client)"
  cc -std=c99 -Wall -Wextra -pedantic -Werror "${cflags[@]}" "$work/game.c" -o "$work/game"
  "$work/game"
  # And through the shared library, found by the system's loader.
  printf '#include <mossgrove.h>\nint main(void) { return mg_version() == MOSSGROVE_VERSION ? 0 : 1; }\n' >"$work/shared.c"
  read -ra libs <<<"$(pkg-config --libs mossgrove-client)"
  cc -std=c99 -Wall -Werror "${cflags[@]}" "$work/shared.c" "${libs[@]}" -o "$work/shared"
  "$work/shared"
  for page in mossgrove-dock mossgrove-tray mossgrove-client; do
    [ -z "$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings "$page" 2>&1 >/dev/null)" ] || { echo "man $page warns" >&2; exit 1; }
  done
  echo "installed and checked"
fi
