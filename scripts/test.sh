#!/usr/bin/env bash
# Installs the dependencies, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer (warnings as errors, test code included) and
# runs every test (unit and end to end); builds the fuzz targets with clang
# and runs each for a short bounded time; builds the release archive (against
# Debian 11's C library, warnings as errors) and runs its programs in Debian
# 11 and 13 userlands; and builds, checks and installs the Debian package.
# Prints each stage's wall time and the total at the end. Arguments go to
# every ctest run (for example -L e2e or -R flags).
set -euo pipefail
cd "$(dirname "$0")/.."
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

TIMES=() FAILED_STAGES=()
report() {
  echo "== stage times"
  printf '  %s\n' "${TIMES[@]}"
  printf '  %-40s %5d s\n' total "$SECONDS"
  [ ${#FAILED_STAGES[@]} -eq 0 ] || printf '== failed: %s\n' "${FAILED_STAGES[@]}"
}
trap report EXIT
# stage NAME CMD...: runs one stage and notes its wall time. A stage that
# fails is noted and the later ones run all the same, so that one run shows
# every failure; the command fails at the end.
stage() {
  local name=$1 start=$SECONDS rc=0
  shift
  echo "== $name"
  "$@" || rc=$?
  TIMES+=("$(printf '%-40s %5d s' "$name" $((SECONDS - start)))")
  [ "$rc" -eq 0 ] || FAILED_STAGES+=("$name (exit $rc)")
  return 0
}
# required NAME: ends the run when that stage failed (nothing after it can run).
required() {
  if [ ${#FAILED_STAGES[@]} -gt 0 ]; then
    echo "== $1 failed: stopping here" >&2
    exit 1
  fi
}

stage "packages" scripts/install-deps.sh
required packages

asan() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMOSSGROVE_SANITIZE=ON -DMOSSGROVE_WERROR=ON >/dev/null
  ninja -C build-asan
}
stage "sanitizer build" asan
required "the sanitizer build"
stage "unit and end-to-end tests" ctest --test-dir build-asan --output-on-failure -j2 -LE 'compat|kernels' "$@"
stage "client library on Debian 11-13 kernels" ctest --test-dir build-asan --output-on-failure -L kernels "$@"

# The compatibility suite starts some sixty third-party desktops. A row whose
# desktop never reached its ready state (tests/compat/lib.sh, not_started)
# ends as skipped and gets one more go; any other failure is a failure.
not_started=build-asan/compat/not-started
compat() {
  rm -rf "$not_started"
  ctest --test-dir build-asan --output-on-failure -j2 -L compat "$@"
}
stage "compatibility suite" compat "$@"
if [ -n "$(ls -A "$not_started" 2>/dev/null)" ]; then
  echo "== retrying the rows whose desktop did not start:"
  for row in "$not_started"/*; do echo "  ${row##*/}: $(cat "$row")"; done
  rows=$(find "$not_started" -type f -printf '%f\n' | paste -sd'|')
  stage "compatibility retries" compat -R "^($rows)\$"
  if [ -n "$(ls -A "$not_started" 2>/dev/null)" ]; then
    echo "these desktops did not start twice:" >&2
    for row in "$not_started"/*; do echo "  ${row##*/}: $(cat "$row")" >&2; done
    FAILED_STAGES+=("compatibility retries: desktops that did not start twice")
  fi
fi

fuzz() {
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMOSSGROVE_FUZZ=ON >/dev/null
  ninja -C build-fuzz
  ctest --test-dir build-fuzz --output-on-failure -j2 "$@"
}
stage "fuzz targets" fuzz "$@"

stage "release archive" scripts/release.sh
stage "release archive in Debian 11 and 13" tests/e2e_release.sh out/mossgrove-helpers-*-x86_64-linux.tar.gz \
  build-asan/x11_probe build-asan/fake_desktop
stage "Debian package" scripts/package.sh --install
[ ${#FAILED_STAGES[@]} -eq 0 ]
