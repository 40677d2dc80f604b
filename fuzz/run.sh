#!/usr/bin/env bash
# Runs one fuzz target for a bounded time from the seeds in the repo; what it
# learns goes to a work corpus in the build tree, never into the repo.
# Usage: run.sh TARGET SEEDS WORK SECONDS
set -euo pipefail
target=$1 seeds=$2 work=$3 seconds=$4
mkdir -p "$work"
exec "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work" "$seeds"
