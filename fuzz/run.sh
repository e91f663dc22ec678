#!/bin/sh
# Builds the fuzz target with clang++-14 in its own folder, seeds it with the
# DICOM files of Debian's pydicom and nibabel packages, runs it for a bounded
# time (default 60 s) and exits non-zero on any finding.
#   fuzz/run.sh [SECONDS]
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${QUORVANE_FUZZ_BUILD:-"$root/build-fuzz"}
corpus="$root/fuzz/corpus-run"
artifacts="$build/artifacts"

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVANE_FUZZ=ON -DQUORVANE_GUI=OFF -DQUORVANE_TESTS=OFF -DQUORVANE_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_dicom

mkdir -p "$corpus" "$artifacts"
for folder in /usr/lib/python3/dist-packages/pydicom/data/test_files \
              /usr/lib/python3/dist-packages/nibabel/nicom/tests/data; do
    [ -d "$folder" ] || continue
    find "$folder" -maxdepth 1 -type f -name '*.dcm' -exec cp -n {} "$corpus"/ \;
done
if [ -z "$(ls -A "$corpus")" ]; then
    echo "fuzz/run.sh: no seed files found (install python3-pydicom)" >&2
    exit 1
fi

# libFuzzer exits non-zero on a crash, a sanitizer report, a leak or a timeout.
"$build/fuzz/fuzz_dicom" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=262144 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus"
