#!/usr/bin/env bash
# Builds the release archive out/mossgrove-helpers-VERSION-x86_64-linux.tar.gz:
# both programs (release build, warnings as errors, stripped), their manual
# pages, the client library (header, static and shared library, Python
# module, manual page), the licence, a short README and SHA256SUMS of all of it.
# The programs are built against Debian 11's C library (a cached sysroot) with
# libxcb linked in, and checked to need no glibc newer than
# scripts/glibc_floors says, so that they run on every desktop Linux from 2020
# on. Its build directory is made under $TMPDIR (/tmp by default).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh release
build=$(mktemp -d -t mossgrove-release.XXXXXX)
trap 'rm -rf "$build"' EXIT
sysroot=$(scripts/debian_root.sh bullseye extract libc6-dev linux-libc-dev libpng-dev zlib1g-dev \
  libxcb1-dev libxcb-shape0-dev libxcb-randr0-dev libxcb-xfixes0-dev)
cmake -S . -B "$build/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOSSGROVE_WERROR=ON -DBUILD_TESTING=OFF \
  -DCMAKE_TOOLCHAIN_FILE=cmake/sysroot.cmake -DMOSSGROVE_SYSROOT="$sysroot" -DMOSSGROVE_STATIC_LIBS=ON >/dev/null
# What ships, alone (the rest links the shared C++ runtime), and a small C
# program built on the client library, to see what that needs.
ninja -C "$build/build" mossgrove-dock mossgrove-tray mossgrove-client mossgrove-client-shared man client_flood >"$build/ninja.log" ||
  { cat "$build/ninja.log" >&2; exit 1; }
kernel() { awk -v p="$1" '$1 == p { print $2 }' scripts/kernel_floors; }
floor() { sed -n "s/^$1 //p" scripts/glibc_floors; }
for part in mossgrove-dock:mossgrove-dock mossgrove-tray:mossgrove-tray mossgrove-client:client_flood \
  mossgrove-client:libmossgrove-client.so.1; do
  want=$(floor "${part%%:*}")
  newest=$(objdump -T "$build/build/${part#*:}" | grep -o 'GLIBC_[0-9.]*' | sort -uV | tail -1)
  if [ "$(printf '%s\n' "GLIBC_$want" "$newest" | sort -V | tail -1)" != "GLIBC_$want" ]; then
    echo "release: ${part%%:*} needs $newest, newer than GLIBC_$want (scripts/glibc_floors)" >&2
    exit 1
  fi
done
version=$(sed -n 's/^project(mossgrove VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=mossgrove-helpers-$version-x86_64-linux
stage=$build/$name
DESTDIR=$build/root cmake --install "$build/build" --prefix /usr --strip >/dev/null
mkdir -p "$stage"/{bin,man/man1,man/man3,include,lib}
cp "$build"/root/usr/bin/mossgrove-{dock,tray} "$stage/bin/"
cp "$build"/root/usr/share/man/man1/*.1 "$stage/man/man1/"
cp "$build"/root/usr/share/man/man3/*.3 "$stage/man/man3/"
cp "$build"/root/usr/include/mossgrove.h "$stage/include/"
find "$build/root" -name libmossgrove-client.a -exec cp {} "$stage/lib/" \;
find "$build/root" -name libmossgrove-client.so.1 -exec cp -L {} "$stage/lib/" \;
ln -s libmossgrove-client.so.1 "$stage/lib/libmossgrove-client.so"
cp -r "$build"/root/usr/share/mossgrove/{python,csharp,go,java,lua,rust} "$stage/"
cp LICENSE "$stage/"
cp docs/fonts.txt "$stage/FONTS"
cat >"$stage/README" <<TEXT
mossgrove helpers $version for x86-64 Linux

bin/mossgrove-tray   a tray icon, menu and notifications for a running game
bin/mossgrove-dock   a band along a monitor edge that other windows keep out of
include/mossgrove.h  the game's side in C and C++ (one header; or lib/libmossgrove-client.a)
lib/                 the same as a static and a shared library (libmossgrove-client.so.1,
                     for languages that load C at run time)
python/ csharp/ go/  the bindings of lib/libmossgrove-client.so.1 for Python (ctypes), C#
java/ lua/ rust/     (P/Invoke), Go (cgo), Java (JNA), Lua (LuaJIT's FFI) and Rust (a crate)
FONTS                the licences of the fonts built into mossgrove-tray's menu
man/                 the manual pages: man -l man/man1/mossgrove-tray.1

Put both programs and lib/libmossgrove-client.so.1 beside the game's
executable (or main script); the client library finds the programs there,
and every binding finds the library there. mossgrove-dock needs glibc $(floor mossgrove-dock) or later, mossgrove-tray
glibc $(floor mossgrove-tray), a game built with the client library glibc $(floor mossgrove-client)
(every desktop Linux from Debian 11 and Ubuntu 20.04 on has more); and
libgcc_s; nothing else is loaded at start. The tray and the client library
need Linux $(kernel mossgrove-tray) or later, the dock on Wayland Linux $(kernel mossgrove-dock).
mossgrove-tray speaks D-Bus itself: it needs a session bus, not a D-Bus
library.
TEXT
(cd "$stage" && find . -type f ! -name SHA256SUMS | sort | sed 's|^\./||' | xargs sha256sum >SHA256SUMS)
mkdir -p out
tar -C "$build" --owner=0 --group=0 --sort=name -czf "out/$name.tar.gz" "$name"
echo "built out/$name.tar.gz"
