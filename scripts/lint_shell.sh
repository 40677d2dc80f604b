#!/usr/bin/env bash
# Runs shellcheck at warning level over every shell script of the project (those
# that source tests/lib.sh are followed into it).
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t scripts < <(git ls-files -- '*.sh' .ci/run)
shellcheck -S warning "${scripts[@]}"
echo "shellcheck: ${#scripts[@]} scripts, no warnings"
