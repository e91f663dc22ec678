#!/bin/sh
# Times 'quorvane convert' on a CT series of 200 slices of 512 x 512 (about 100 MB) with a float
# NIfTI volume (placed by its geometry, and again taken as loaded with --geometry ignore), beside 'cp -r' of the same series and a pydicom + nibabel script doing the same
# patching. Prints the median wall time, the median processor time and the largest peak resident
# memory of each (all files in the page cache: every run after a warm-up).
#
# usage: bench/convert_bench.sh QUORVANE_BINARY [RUNS] [WORK_DIR]
# Needs /usr/bin/python3 with pydicom, nibabel and numpy, and GNU time (/usr/bin/time).
set -eu

quorvane=$(realpath "${1:?usage: convert_bench.sh QUORVANE_BINARY [RUNS] [WORK_DIR]}")
runs=${2:-5}
work=${3:-$(mktemp -d "${TMPDIR:-/tmp}/qv_convert_bench.XXXXXX")}
here=$(dirname "$(realpath "$0")")
python=/usr/bin/python3
slices=${BENCH_SLICES:-200}
size=${BENCH_SIZE:-512}

if [ ! -f "$work/processed.nii" ]; then
    echo "Writing the study ($slices slices of $size x $size) to $work ..."
    "$python" "$here/make_bench_study.py" "$work" "$slices" "$size"
fi
series_mb=$(du -sm "$work/dicom" | cut -f1)
nifti_mb=$(du -sm "$work/processed.nii" | cut -f1)
echo "Series: $series_mb MB in $(ls "$work/dicom" | grep -c . ) files; NIfTI: $nifti_mb MB"

# run NAME COMMAND...: RUNS timed runs after one warm-up; each starts without an earlier output.
results="$work/results.txt"
: > "$results"
run() {
    name=$1
    shift
    i=0
    while [ "$i" -le "$runs" ]; do
        rm -rf "$work/dicom/New_DICOM" "$work/copy"
        /usr/bin/time -f "%e %M %U %S" -o "$work/time.txt" "$@" > /dev/null
        [ "$i" -gt 0 ] && echo "$name $(cat "$work/time.txt")" >> "$results"
        i=$((i + 1))
    done
}

run quorvane "$quorvane" convert --nifti "$work/processed.nii" "$work/dicom"
# The same without placement by geometry: the volume taken as loaded.
run q_ignore "$quorvane" convert --geometry ignore --nifti "$work/processed.nii" "$work/dicom"
run cp_r cp -r "$work/dicom" "$work/copy"
run pydicom "$python" "$here/pydicom_convert.py" --nifti "$work/processed.nii" "$work/dicom"
rm -rf "$work/dicom/New_DICOM" "$work/copy"

"$python" - "$results" "$runs" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, seconds, kib, user, system = line.split()
    rows.setdefault(name, []).append((float(seconds), int(kib), float(user) + float(system)))
med = {n: statistics.median(s for s, _, _ in r) for n, r in rows.items()}
cpu = {n: statistics.median(c for _, _, c in r) for n, r in rows.items()}
print(f"{'':10} {'median s':>9} {'cpu s':>7} {'peak MB':>8}   ({sys.argv[2]} runs each; cpu = user + system)")
for name in ("quorvane", "q_ignore", "cp_r", "pydicom"):
    print(f"{name:10} {med[name]:9.3f} {cpu[name]:7.2f} {max(k for _, k, _ in rows[name]) / 1024:8.1f}")
print(f"quorvane / cp -r: {med['quorvane'] / max(med['cp_r'], 1e-3):.2f}x;  "
      f"pydicom / quorvane: {med['pydicom'] / max(med['quorvane'], 1e-3):.1f}x")
PY
