#!/usr/bin/env bash
# Builds the release archive out/mossgrove-helpers-VERSION-x86_64-linux.tar.gz:
# both programs (release build, warnings as errors, stripped), their manual
# pages, the client library (header, static library, Python module, manual
# page), the licence, a short README and SHA256SUMS of all of it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
build=$(mktemp -d /tmp/mossgrove-release.XXXXXX)
trap 'rm -rf "$build"' EXIT
cmake -S . -B "$build/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOSSGROVE_WERROR=ON -DBUILD_TESTING=OFF >/dev/null
ninja -C "$build/build" >/dev/null
version=$(sed -n 's/^project(mossgrove VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=mossgrove-helpers-$version-x86_64-linux
stage=$build/$name
DESTDIR=$build/root cmake --install "$build/build" --prefix /usr --strip >/dev/null
mkdir -p "$stage"/{bin,man/man1,man/man3,include,lib,python}
cp "$build"/root/usr/bin/mossgrove-{dock,tray} "$stage/bin/"
cp "$build"/root/usr/share/man/man1/*.1 "$stage/man/man1/"
cp "$build"/root/usr/share/man/man3/*.3 "$stage/man/man3/"
cp "$build"/root/usr/include/mossgrove.h "$stage/include/"
find "$build/root" -name libmossgrove-client.a -exec cp {} "$stage/lib/" \;
cp "$build"/root/usr/share/mossgrove/python/mossgrove.py "$stage/python/"
cp LICENSE "$stage/"
cat >"$stage/README" <<TEXT
mossgrove helpers $version for x86-64 Linux

bin/mossgrove-tray   a tray icon, menu and notifications for a running game
bin/mossgrove-dock   a band along a monitor edge that other windows keep out of
include/mossgrove.h  the game's side in C and C++ (one header; or lib/libmossgrove-client.a)
python/mossgrove.py  the game's side in Python (standard library only)
man/                 the manual pages: man -l man/man1/mossgrove-tray.1

Put both programs beside the game's executable; the client library finds
them there. mossgrove-tray needs the D-Bus library of systemd or elogind
(libsystemd.so.0) and libpng16; mossgrove-dock needs libxcb with shape and
randr; both need glibc 2.34 or later.
TEXT
(cd "$stage" && find . -type f ! -name SHA256SUMS | sort | sed 's|^\./||' | xargs sha256sum >SHA256SUMS)
mkdir -p out
tar -C "$build" --owner=0 --group=0 --sort=name -czf "out/$name.tar.gz" "$name"
echo "built out/$name.tar.gz"
