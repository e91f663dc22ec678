#!/bin/sh
# Times, side by side in one run, the conversion of a CT series of 200 slices of 512 x 512 stored as
# JPEG Lossless (the benchmark study compressed with DCMTK's dcmcjpeg) against its floors:
#   cp              cp -r of the compressed series
#   convert         quorvane convert --no-sync --nifti processed.nii into the compressed series
#                   (the new files uncompressed), New_DICOM absent
#   convert_keep    the same with --transfer-syntax keep (the new files JPEG Lossless again)
#   dcmcjpeg        DCMTK's dcmcjpeg of the 200 uncompressed slices, two at a time (both cores)
#   convert_native  quorvane convert of the uncompressed series, the path of every other template
# The jobs take turns, one round running each once after a warm-up round; prints each job's median wall
# time and processor time, its largest peak resident size, and its ratio to cp.
#
# usage: bench/compressed_bench.sh QUORVANE_BINARY [RUNS] [WORK_DIR]
#   BENCH_SLICES, BENCH_SIZE: the study's size (200, 512).
# Needs /usr/bin/python3 with pydicom and numpy, dcmcjpeg (Debian package dcmtk) and GNU time.
set -eu

quorvane=$(realpath "$1")
runs=${2:-5}
work=${3:-$(mktemp -d "${TMPDIR:-/tmp}/qv_compressed_bench.XXXXXX")}
here=$(dirname "$(realpath "$0")")
slices=${BENCH_SLICES:-200}
size=${BENCH_SIZE:-512}

mkdir -p "$work"
if [ ! -f "$work/processed.nii" ]; then
    /usr/bin/python3 "$here/make_bench_study.py" "$work" "$slices" "$size" >/dev/null
fi
if [ ! -d "$work/jpeg" ]; then
    mkdir -p "$work/jpeg"
    (cd "$work/dicom" && ls *.dcm) | xargs -P2 -I{} dcmcjpeg "$work/dicom/{}" "$work/jpeg/{}"
fi

# job NAME COMMAND...: one timed run, appended to $work/times as "NAME wall cpu peak_kib".
job() {
    name=$1
    shift
    /usr/bin/time -f "$name %e %U %S %M" -a -o "$work/times" "$@" >/dev/null 2>&1
}

round() {
    rm -rf "$work/copy" "$work/jpeg/New_DICOM" "$work/dicom/New_DICOM" "$work/recompressed"
    job cp cp -r "$work/jpeg" "$work/copy"
    job convert "$quorvane" convert -q --no-sync --nifti "$work/processed.nii" "$work/jpeg"
    rm -rf "$work/jpeg/New_DICOM"
    job convert_keep "$quorvane" convert -q --no-sync --transfer-syntax keep --nifti "$work/processed.nii" \
        "$work/jpeg"
    mkdir -p "$work/recompressed"
    job dcmcjpeg sh -c "cd '$work/dicom' && ls *.dcm | xargs -P2 -I{} dcmcjpeg {} '$work/recompressed/{}'"
    job convert_native "$quorvane" convert -q --no-sync --nifti "$work/processed.nii" "$work/dicom"
}

round
: >"$work/times"
i=0
while [ "$i" -lt "$runs" ]; do
    round
    i=$((i + 1))
done

/usr/bin/python3 - "$work/times" <<'EOF'
import statistics
import sys

rows = {}
for line in open(sys.argv[1]):
    name, wall, user, system, peak = line.split()
    rows.setdefault(name, []).append((float(wall), float(user) + float(system), int(peak)))
floor = statistics.median(w for w, _, _ in rows["cp"])
print(f"{'job':16} {'wall s':>8} {'cpu s':>8} {'peak MiB':>9} {'x cp':>6}")
for name, runs in rows.items():
    wall = statistics.median(w for w, _, _ in runs)
    cpu = statistics.median(c for _, c, _ in runs)
    peak = max(p for _, _, p in runs) / 1024
    print(f"{name:16} {wall:8.3f} {cpu:8.3f} {peak:9.1f} {wall / floor:6.2f}")
EOF
