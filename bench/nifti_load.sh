#!/bin/sh
# Times loading the 512 x 512 x 200 signed 16-bit phantom (.nii and .nii.gz)
# next to `cat FILE > /dev/null` and `gzip -dc FILE > /dev/null` on the same
# files, best of five runs each, files already in the page cache.
# Usage: bench/nifti_load.sh BUILD_DIR   (needs BUILD_DIR/bench/quorvane_bench)
set -eu
build=${1:?usage: $0 BUILD_DIR}
bench="$build/bench/quorvane_bench"
folder="${TMPDIR:-/tmp}/quorvane-bench-nifti"

# The benchmark makes the phantom files on its first run.
"$bench" --benchmark_filter='BM_NiftiReadVolume|BM_OpenNiftiClick' --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_min_time=0.01 2>/dev/null |
    grep -E '_(min|median)' || true
"$bench" --benchmark_filter='BM_NiftiReadVolume|BM_OpenNiftiClick' --benchmark_repetitions=5 \
    --benchmark_format=csv --benchmark_min_time=0.01 2>/dev/null >"$folder/runs.csv"

best_ms() {  # best wall time of five runs of the command, in milliseconds
    best=
    for _ in 1 2 3 4 5; do
        start=$(date +%s%N)
        sh -c "$1" >/dev/null
        ms=$(( ($(date +%s%N) - start) / 1000000 ))
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    done
    echo "$best"
}
best_of() {  # best real time (ms) among the runs of one benchmark
    grep "^\"$1/real_time\"," "$folder/runs.csv" | cut -d, -f3 | sort -g | head -1 | cut -d. -f1
}

cat_ms=$(best_ms "cat '$folder/phantom_512x512x200.nii'")
gzip_ms=$(best_ms "gzip -dc '$folder/phantom_512x512x200.nii.gz'")
read_plain=$(best_of BM_NiftiReadVolume/gzip:0)
read_gzip=$(best_of BM_NiftiReadVolume/gzip:1)
click_plain=$(best_of BM_OpenNiftiClick/gzip:0)
click_gzip=$(best_of BM_OpenNiftiClick/gzip:1)

printf '%-44s %8s\n' "best of five (ms, wall clock)" ""
printf '%-44s %8d\n' "cat .nii > /dev/null" "$cat_ms"
printf '%-44s %8d\n' "reader, .nii into an existing volume" "$read_plain"
printf '%-44s %8d\n' "Open NifTI click, .nii" "$click_plain"
printf '%-44s %8d\n' "gzip -dc .nii.gz > /dev/null" "$gzip_ms"
printf '%-44s %8d\n' "reader, .nii.gz into an existing volume" "$read_gzip"
printf '%-44s %8d\n' "Open NifTI click, .nii.gz" "$click_gzip"
