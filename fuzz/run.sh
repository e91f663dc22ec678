#!/bin/sh
# Builds the fuzz targets with clang++-14 in their own folder, seeds them with
# the test files of Debian's pydicom and nibabel packages, runs them side by
# side for a bounded time (default 30 s each, one core each) and exits
# non-zero on any finding.
#   fuzz/run.sh [SECONDS]
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
build=${QUORVANE_FUZZ_BUILD:-"$root/build-fuzz"}
artifacts="$build/artifacts"

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVANE_FUZZ=ON -DQUORVANE_GUI=OFF -DQUORVANE_TESTS=OFF -DQUORVANE_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_dicom fuzz_nifti
mkdir -p "$artifacts"

# seed CORPUS PATTERN FOLDER...: copies the matching files of the folders that exist.
seed() {
    corpus=$1 pattern=$2
    shift 2
    mkdir -p "$corpus"
    for folder in "$@"; do
        [ -d "$folder" ] || continue
        find "$folder" -maxdepth 1 -type f -name "$pattern" -exec cp -n {} "$corpus"/ \;
    done
    if [ -z "$(ls -A "$corpus")" ]; then
        echo "fuzz/run.sh: no seed files for $corpus (install python3-pydicom and python3-nibabel)" >&2
        exit 1
    fi
}

python=/usr/lib/python3/dist-packages
seed "$root/fuzz/corpus-run" '*.dcm' "$python/pydicom/data/test_files" "$python/nibabel/nicom/tests/data"
seed "$root/fuzz/corpus-nifti-run" '*.nii' "$python/nibabel/tests/data"
seed "$root/fuzz/corpus-nifti-run" '*.nii.gz' "$python/nibabel/tests/data"

# libFuzzer exits non-zero on a crash, a sanitizer report, a leak, a timeout
# or a run past the memory limit (a header's claim must never cost memory
# that the file does not back).
# Each target writes its log beside its artifacts; a failing one's log is shown.
run() {
    target=$1 corpus=$2
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=262144 -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$corpus" \
        >"$artifacts/$target.log" 2>&1
}
run fuzz_dicom "$root/fuzz/corpus-run" &
dicom=$!
run fuzz_nifti "$root/fuzz/corpus-nifti-run" &
nifti=$!
failed=""
wait "$dicom" || failed="$failed fuzz_dicom"
wait "$nifti" || failed="$failed fuzz_nifti"
for target in fuzz_dicom fuzz_nifti; do
    case "$failed" in
    *"$target"*) cat "$artifacts/$target.log" >&2 ;;
    *) grep -E '^(stat::number_of_executed_units|Done )' "$artifacts/$target.log" | sed "s/^/$target: /" ;;
    esac
done
if [ -n "$failed" ]; then
    echo "fuzz/run.sh: findings in$failed (inputs in $artifacts)" >&2
    exit 1
fi
