#!/usr/bin/env bash
# The client library installed under any prefix: pkg-config points into that
# prefix, and a game compiles and links against the header and static library
# through it, in C.
# Usage: e2e_pkgconfig.sh BUILD_DIR [CFLAGS...] (the build's own, such as its
# sanitizers)
BUILD=$(realpath "$1")
shift
CFLAGS=("$@")
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

PREFIX=$RUNTIME/opt/game
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
pc=$(find "$PREFIX" -name mossgrove-client.pc)
export PKG_CONFIG_PATH=${pc%/*}
includedir=$(pkg-config --variable=includedir mossgrove-client)
expect "includedir inside the prefix" "$(realpath "$PREFIX/include")" "$(realpath "$includedir")"
cat >"$RUNTIME/game.c" <<'C'
#include <mossgrove.h>
int main(void) { return mg_tray_fd(0) == -1 ? 0 : 1; }
C
# shellcheck disable=SC2046
check "a game builds through pkg-config" cc -std=c99 "${CFLAGS[@]}" -o "$RUNTIME/game" "$RUNTIME/game.c" \
  $(pkg-config --cflags --libs mossgrove-client)
check "and runs" "$RUNTIME/game"
finish
