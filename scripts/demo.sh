#!/usr/bin/env bash
# Sets everything up, builds, and runs the demo: a sample study is written and
# its processed volume converted back into a new DICOM series.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build/quorvane demo "${1:-quorvane-demo}"
