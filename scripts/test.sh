#!/usr/bin/env bash
# Installs the dependencies, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test (unit and end to end); builds
# the fuzz targets with clang and runs each for a short bounded time; builds
# the release programs with warnings as errors; builds the release archive
# (against Debian 11's C library) and runs its programs in Debian 11 and 13
# userlands; and builds, checks and installs the Debian package. Arguments go
# to every ctest run (for example -L e2e or -R flags).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMOSSGROVE_SANITIZE=ON >/dev/null
ninja -C build-asan
ctest --test-dir build-asan --output-on-failure -j2 -LE compat "$@"
# The compatibility suite starts some sixty third-party desktops; one that
# fails to start on a busy machine gets one more go (a failure of ours fails
# both).
ctest --test-dir build-asan --output-on-failure -j2 -L compat --repeat until-pass:2 "$@"

cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMOSSGROVE_FUZZ=ON >/dev/null
ninja -C build-fuzz
ctest --test-dir build-fuzz --output-on-failure -j2 "$@"

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOSSGROVE_WERROR=ON -DBUILD_TESTING=OFF >/dev/null
ninja -C build-release

scripts/release.sh
tests/e2e_release.sh out/mossgrove-helpers-*-x86_64-linux.tar.gz build-asan/x11_probe build-asan/fake_desktop

scripts/package.sh --install
