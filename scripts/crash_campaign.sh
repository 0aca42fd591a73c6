#!/usr/bin/env bash
# The full crash campaign: 1 000 kills, 200 injected faults and 1 000 power
# cuts over the mixed workload, each with a fresh seed unless SEED is set,
# JOBS runs at a time (default 2).
# Builds crash_campaign into build/ (or $BUILD_DIR) first. Prints each mode's
# "N runs, N survived, N lost" and fails when any notebook was lost.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
[[ -f $build_dir/CMakeCache.txt ]] || cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" --target crash_campaign -j"$(nproc)"
seed=${SEED:-$(date +%s)}
status=0
for mode in "kill 1000" "fault 200" "powercut 1000"; do
  set -- $mode
  echo "== $1: $2 runs, seed $seed"
  "$build_dir/crash/crash_campaign" --mode "$1" --runs "$2" --seed "$seed" --jobs "${JOBS:-2}" || status=1
done
exit $status
