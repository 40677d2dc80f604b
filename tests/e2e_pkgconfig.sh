#!/usr/bin/env bash
# The client library installed under any prefix: pkg-config points into that
# prefix, and a game compiles and links against the header and the shared or
# the static library through it, in C; the shared one exports only mg_*.
# The CMake package there too: a game and the SDL2 example through
# find_package(mossgrove-client), with its shared and its static target.
# Usage: e2e_pkgconfig.sh BUILD_DIR [CFLAGS...] (the build's own, such as its
# sanitizers)
BUILD=$(realpath "$1")
shift
CFLAGS=()
for flag in "$@"; do [ -n "$flag" ] && CFLAGS+=("$flag"); done  # an empty one when there are none
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

PREFIX=$RUNTIME/opt/game
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
pc=$(find "$PREFIX" -name mossgrove-client.pc)
export PKG_CONFIG_PATH=${pc%/*}
includedir=$(pkg-config --variable=includedir mossgrove-client)
expect "includedir inside the prefix" "$(realpath "$PREFIX/include")" "$(realpath "$includedir")"
libdir=$(pkg-config --variable=libdir mossgrove-client)
cat >"$RUNTIME/game.c" <<'C'
#include <stdio.h>
#include <mossgrove.h>
int main(void) {
  printf("version %d of %d\n", mg_version(), MOSSGROVE_VERSION);
  return mg_tray_fd(0) == -1 && mg_version() == MOSSGROVE_VERSION ? 0 : 1;
}
C
# shellcheck disable=SC2046
check "a game builds through pkg-config" cc -std=c99 "${CFLAGS[@]}" -o "$RUNTIME/game" "$RUNTIME/game.c" \
  $(pkg-config --cflags --libs mossgrove-client)
expect "it needs the shared library by its soname" "libmossgrove-client.so.1" \
  "$(readelf -d "$RUNTIME/game" | sed -n 's/.*NEEDED.*\[\(libmossgrove.*\)\]/\1/p')"
check "and runs with it" env LD_LIBRARY_PATH="$libdir" "$RUNTIME/game"
# shellcheck disable=SC2046
check "a game links the static library instead" cc -std=c99 "${CFLAGS[@]}" -o "$RUNTIME/game-static" \
  "$RUNTIME/game.c" $(pkg-config --cflags mossgrove-client) "$libdir/libmossgrove-client.a"
check "and runs without it" "$RUNTIME/game-static"
# The CMake package: a game of its own and the SDL2 example, each its own project.
mkdir -p "$RUNTIME/cmake-game"
cp "$RUNTIME/game.c" "$RUNTIME/cmake-game/"
cat >"$RUNTIME/cmake-game/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(game C)
find_package(mossgrove-client CONFIG REQUIRED)
add_executable(game-shared game.c)
target_link_libraries(game-shared PRIVATE mossgrove::client)
add_executable(game-static game.c)
target_link_libraries(game-static PRIVATE mossgrove::client-static)
CMAKE
CMAKE_FLAGS=(-G Ninja -DCMAKE_PREFIX_PATH="$PREFIX" -DCMAKE_C_FLAGS="${CFLAGS[*]}")
if check "a game builds through find_package" sh -c "cmake -S '$RUNTIME/cmake-game' -B '$RUNTIME/cmake-game/build' \
  $(printf '%q ' "${CMAKE_FLAGS[@]}") >/dev/null && ninja -C '$RUNTIME/cmake-game/build' >/dev/null"; then
  check "its shared target runs (the run path set by CMake)" "$RUNTIME/cmake-game/build/game-shared"
  check "its static target runs" "$RUNTIME/cmake-game/build/game-static"
fi
if pkg-config --exists sdl2; then
  check "the SDL2 example builds through find_package" sh -c "cmake -S '$(dirname "$0")/../examples/sdl2' \
    -B '$RUNTIME/sdl2-game' $(printf '%q ' "${CMAKE_FLAGS[@]}") >/dev/null && ninja -C '$RUNTIME/sdl2-game' >/dev/null"
fi
expect "the shared library exports the mg_ functions alone" "" \
  "$(nm -D --defined-only "$libdir/libmossgrove-client.so.1" | awk '$2 ~ /^[A-Z]$/ && $3 !~ /^mg_/ && $3 != "MOSSGROVE_1"')"
finish
