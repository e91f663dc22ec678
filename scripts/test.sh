#!/usr/bin/env bash
# Sets everything up, builds, and runs every test (unit, end-to-end, window,
# and a bounded fuzzing run).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --for-tests
ctest --test-dir build --output-on-failure -j"$(nproc)"
if [[ -x fuzz/run.sh ]]; then
  fuzz/run.sh
fi
