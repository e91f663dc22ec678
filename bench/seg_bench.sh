#!/bin/sh
# Times, side by side in one run, `quorvane seg` of a label map of 3 labels on a CT series of 200
# slices of 512 x 512 against `quorvane convert` of the same label map into the same series (a
# grey-scale series of its labels, as users wrote label maps before segmentations).
#   seg_gz       quorvane seg --nifti labels.nii.gz (uint8, as segmentation tools write them)
#   seg_nii      quorvane seg --nifti labels.nii
#   convert_gz   quorvane convert --nifti labels.nii.gz, New_DICOM absent
#   convert_nii  quorvane convert --nifti labels.nii, New_DICOM absent
# The labels: the body (1), the moving sphere (2) and the bone (3) of the study's phantom, found in
# its processed volume by their values. The jobs take turns, after a warm-up round; prints each
# job's median wall time, median processor time and largest peak resident size.
#
# usage: bench/seg_bench.sh QUORVANE_BINARY [RUNS] [WORK_DIR]
#   BENCH_SLICES, BENCH_SIZE: the study's size (200, 512).
# Needs /usr/bin/python3 with pydicom, nibabel and numpy, and GNU time (/usr/bin/time).
set -eu

quorvane=$(realpath "${1:?usage: seg_bench.sh QUORVANE_BINARY [RUNS] [WORK_DIR]}")
runs=${2:-5}
work=${3:-$(mktemp -d "${TMPDIR:-/tmp}/qv_seg_bench.XXXXXX")}
here=$(dirname "$(realpath "$0")")
python=/usr/bin/python3
slices=${BENCH_SLICES:-200}
size=${BENCH_SIZE:-512}

if [ ! -f "$work/processed.nii" ]; then
    echo "Writing the study ($slices slices of $size x $size) to $work ..."
    "$python" "$here/make_bench_study.py" "$work" "$slices" "$size"
fi
if [ ! -f "$work/labels.nii.gz" ]; then
    "$python" - "$work" <<'PY'
import sys
import nibabel as nib
import numpy as np
work = sys.argv[1]
image = nib.load(f"{work}/processed.nii")
values = image.get_fdata(dtype=np.float32)
labels = np.zeros(values.shape, np.uint8)
labels[values > -500] = 1
labels[(values > 200) & (values < 500)] = 2
labels[values >= 500] = 3
out = nib.Nifti1Image(labels, image.affine, image.header)
out.set_data_dtype(np.uint8)
out.header.set_slope_inter(1, 0)
nib.save(out, f"{work}/labels.nii")
nib.save(out, f"{work}/labels.nii.gz")
PY
fi
fresh() {
    rm -rf "$work/dicom/New_DICOM" "$work/dicom/SEG"
    sync
}

results="$work/seg_results.txt"
: > "$results"
timed() {
    round=$1 name=$2
    shift 2
    start=$(date +%s%N)
    /usr/bin/time -f "%M %U %S" -o "$work/time.txt" "$@" > /dev/null
    ns=$(( $(date +%s%N) - start ))
    [ "$round" -gt 0 ] && echo "$name $ns $(cat "$work/time.txt")" >> "$results"
    return 0
}

round=0
while [ "$round" -le "$runs" ]; do
    for file in gz nii; do
        case $file in
            gz) labels="$work/labels.nii.gz" ;;
            nii) labels="$work/labels.nii" ;;
        esac
        fresh
        timed $round "seg_$file" "$quorvane" seg --nifti "$labels" "$work/dicom"
        fresh
        timed $round "convert_$file" "$quorvane" convert --nifti "$labels" "$work/dicom"
    done
    round=$((round + 1))
done
"$quorvane" seg --nifti "$work/labels.nii.gz" "$work/dicom" | tail -1
fresh

"$python" - "$results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, ns, kib, user, system = line.split()
    rows.setdefault(name, []).append((int(ns) / 1e9, int(kib), float(user) + float(system)))
print(f"{'job':12} {'runs':>4} {'median s':>9} {'fastest s':>9} {'cpu s':>7} {'peak MB':>8}   (cpu = user + system)")
for name in ("seg_gz", "convert_gz", "seg_nii", "convert_nii"):
    r = rows[name]
    print(f"{name:12} {len(r):4} {statistics.median(s for s, _, _ in r):9.3f} {min(s for s, _, _ in r):9.3f} "
          f"{statistics.median(c for _, _, c in r):7.2f} {max(k for _, k, _ in r) / 1024:8.1f}")
PY
