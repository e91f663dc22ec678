#!/bin/sh
# Times, side by side in one run, the jobs that a conversion of a CT series of 200 slices of
# 512 x 512 (about 100 MB) with a processed NIfTI volume is measured against. The study comes
# with a float32 volume (processed.nii); dcm2niix -z n makes the int16 volume a user would start
# from (processed_i16.nii, the series' stored values with its rescale as scaling).
#   convert_nii_new    quorvane convert --nifti processed.nii,    New_DICOM absent
#   convert_nii_again  the same with New_DICOM full from an earlier run (a user saving again)
#   convert_gz_new     quorvane convert --nifti processed.nii.gz, New_DICOM absent
#   convert_gz_again   the same, New_DICOM full
#   convert_i16_new    quorvane convert --nifti processed_i16.nii (int16), New_DICOM absent
#   convert_i16_again  the same, New_DICOM full
#   convert_nii_ignore convert --geometry ignore --nifti processed.nii: the volume taken as loaded,
#                      not placed by its geometry; New_DICOM absent
#   cp                 cp -r of the series
#   cp_sync            the same followed by sync: the floor of a copy that is on disk, as every
#                      conversion is when it reports (without --no-sync)
#   gzip_dc            gzip -dc processed.nii.gz > /dev/null
#   pydicom_nii        the pydicom + nibabel script (bench/pydicom_convert.py) on the .nii
#   pydicom_gz         the same on the .nii.gz
#   pydicom_nii_again  the script on the .nii with New_DICOM full
#   dcmtk_nii          the same job on DCMTK and niftilib (bench/peer/dcmtk_convert.cpp, built beside
#                      quorvane as bench/dcmtk_convert where both libraries are installed), .nii
#   dcmtk_gz           the same on the .nii.gz
#   dcmtk_nii_again    the same on the .nii with New_DICOM full
# The jobs take turns (one round runs each once), so a drift of the machine's speed touches all of
# them alike; every file is in the page cache (a warm-up round comes first). Prints each job's
# median wall time, median processor time and largest peak resident size, and its ratio to cp.
#
# usage: bench/convert_bench.sh QUORVANE_BINARY [RUNS] [WORK_DIR]
#        bench/convert_bench.sh --scale QUORVANE_BINARY [RUNS] [WORK_DIR] [CASE...]
#   --scale runs the cases away from this size instead (bench/scale_cases.sh says which).
#   BENCH_DCMTK: the DCMTK program (default: bench/dcmtk_convert beside the quorvane binary).
#   BENCH_SLICES, BENCH_SIZE: the study's size (200, 512); PYDICOM_RUNS: rounds that include the
#   slow pydicom script (3); BENCH_BASELINE: another quorvane binary (an earlier build) whose six
#   convert jobs run in the same rounds, named base_convert_....
# Needs /usr/bin/python3 with pydicom, nibabel and numpy, gzip, dcm2niix, and GNU time
# (/usr/bin/time, Debian package time; scripts/setup.sh --for-tests installs it).
set -eu

if [ "${1:-}" = "--scale" ]; then
    shift
    exec "$(dirname "$(realpath "$0")")/scale_cases.sh" "$@"
fi
quorvane=$(realpath "${1:?usage: convert_bench.sh QUORVANE_BINARY [RUNS] [WORK_DIR]}")
runs=${2:-5}
work=${3:-$(mktemp -d "${TMPDIR:-/tmp}/qv_convert_bench.XXXXXX")}
here=$(dirname "$(realpath "$0")")
python=/usr/bin/python3
slices=${BENCH_SLICES:-200}
size=${BENCH_SIZE:-512}
pydicom_runs=${PYDICOM_RUNS:-3}
baseline=${BENCH_BASELINE:+$(realpath "$BENCH_BASELINE")}
dcmtk=${BENCH_DCMTK:-$(dirname "$quorvane")/bench/dcmtk_convert}
[ -x "$dcmtk" ] || dcmtk=

if [ ! -x /usr/bin/time ]; then
    echo "convert_bench: GNU time is missing (/usr/bin/time; Debian package time)" >&2
    exit 2
fi
if ! command -v dcm2niix > /dev/null; then
    echo "convert_bench: dcm2niix is missing (Debian package dcm2niix)" >&2
    exit 2
fi
if [ ! -f "$work/processed.nii" ]; then
    echo "Writing the study ($slices slices of $size x $size) to $work ..."
    "$python" "$here/make_bench_study.py" "$work" "$slices" "$size"
fi
# Takes away the outputs of earlier jobs and waits until the disk has the
# writes, so that no job pays for the writeback of another.
fresh() {
    rm -rf "$work/dicom/New_DICOM" "$work/copy"
    sync
}
fresh
[ -f "$work/processed.nii.gz" ] || gzip -6 -c "$work/processed.nii" > "$work/processed.nii.gz"
if [ ! -f "$work/processed_i16.nii" ]; then
    # dcm2niix names its output itself and scans every folder below the one given: it writes into
    # a folder of its own beside the series, run while New_DICOM is absent.
    rm -rf "$work/dcm2niix"
    mkdir "$work/dcm2niix"
    dcm2niix -z n -b n -f processed_i16 -o "$work/dcm2niix" "$work/dicom" > /dev/null
    mv "$work/dcm2niix/processed_i16.nii" "$work/processed_i16.nii"
    rmdir "$work/dcm2niix"
fi
series_mb=$(du -sm "$work/dicom" | cut -f1)
echo "Series: $series_mb MB in $(find "$work/dicom" -maxdepth 1 -type f | wc -l) files;" \
     "NIfTI: $(du -sm "$work/processed.nii" | cut -f1) MB, .nii.gz $(du -sm "$work/processed.nii.gz" | cut -f1) MB," \
     "int16 .nii $(du -sm "$work/processed_i16.nii" | cut -f1) MB"

results="$work/results.txt"
: > "$results"
# timed ROUND NAME COMMAND...: one run under GNU time; its figures go to the results after the
# warm-up round (0).
# GNU time gives the peak and the processor time; its wall time is in steps of
# 10 ms, so the wall time comes from the clock in nanoseconds around it.
timed() {
    round=$1 name=$2
    shift 2
    start=$(date +%s%N)
    /usr/bin/time -f "%M %U %S" -o "$work/time.txt" "$@" > /dev/null
    ns=$(( $(date +%s%N) - start ))
    [ "$round" -gt 0 ] && echo "$name $ns $(cat "$work/time.txt")" >> "$results"
    return 0
}

# converts ROUND PREFIX BINARY: the six convert jobs of one binary.
converts() {
    for nifti in nii gz i16; do
        case $nifti in
            nii) file="$work/processed.nii" ;;
            gz) file="$work/processed.nii.gz" ;;
            i16) file="$work/processed_i16.nii" ;;
        esac
        fresh
        timed "$1" "${2}convert_${nifti}_new" "$3" convert --nifti "$file" "$work/dicom"
        sync
        timed "$1" "${2}convert_${nifti}_again" "$3" convert --nifti "$file" "$work/dicom"
    done
}

round=0
while [ "$round" -le "$runs" ]; do
    # With a baseline, the two builds take turns at going first.
    if [ -n "$baseline" ] && [ $((round % 2)) -eq 1 ]; then
        converts $round base_ "$baseline"
        converts $round "" "$quorvane"
    else
        converts $round "" "$quorvane"
        [ -n "$baseline" ] && converts $round base_ "$baseline"
    fi
    fresh
    timed $round cp cp -r "$work/dicom" "$work/copy"
    fresh
    timed $round cp_sync sh -c "cp -r '$work/dicom' '$work/copy' && sync"
    sync
    timed $round gzip_dc gzip -dc "$work/processed.nii.gz"
    fresh
    timed $round convert_nii_ignore "$quorvane" convert --geometry ignore --nifti "$work/processed.nii" \
        "$work/dicom"
    if [ "$round" -le "$pydicom_runs" ]; then
        fresh
        timed $round pydicom_nii "$python" "$here/pydicom_convert.py" --nifti "$work/processed.nii" "$work/dicom"
        fresh
        timed $round pydicom_gz "$python" "$here/pydicom_convert.py" --nifti "$work/processed.nii.gz" "$work/dicom"
        sync
        timed $round pydicom_nii_again "$python" "$here/pydicom_convert.py" --nifti "$work/processed.nii" \
            "$work/dicom"
    fi
    if [ -n "$dcmtk" ]; then
        fresh
        timed $round dcmtk_gz "$dcmtk" --nifti "$work/processed.nii.gz" "$work/dicom"
        fresh
        timed $round dcmtk_nii "$dcmtk" --nifti "$work/processed.nii" "$work/dicom"
        sync
        timed $round dcmtk_nii_again "$dcmtk" --nifti "$work/processed.nii" "$work/dicom"
    fi
    round=$((round + 1))
done
fresh

"$python" - "$results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, ns, kib, user, system = line.split()
    seconds = int(ns) / 1e9
    rows.setdefault(name, []).append((float(seconds), int(kib), float(user) + float(system)))
wall = {n: statistics.median(s for s, _, _ in r) for n, r in rows.items()}
cpu = {n: statistics.median(c for _, _, c in r) for n, r in rows.items()}
peak = {n: max(k for _, k, _ in r) / 1024 for n, r in rows.items()}
cp = max(wall["cp"], 1e-3)
cp_sync = max(wall.get("cp_sync", 0), 1e-3)
print(f"{'job':22} {'runs':>4} {'median s':>9} {'cpu s':>7} {'peak MB':>8} {'x cp':>7} {'x cp+sync':>9}"
      "   (cpu = user + system)")
converts = ("convert_nii_new", "convert_nii_again", "convert_gz_new", "convert_gz_again",
            "convert_i16_new", "convert_i16_again")
for name in (converts + ("convert_nii_ignore",) + tuple("base_" + c for c in converts) +
             ("cp", "cp_sync", "gzip_dc", "pydicom_nii", "pydicom_gz", "pydicom_nii_again", "dcmtk_nii",
              "dcmtk_gz", "dcmtk_nii_again")):
    if name in rows:
        print(f"{name:22} {len(rows[name]):4} {wall[name]:9.3f} {cpu[name]:7.2f} {peak[name]:8.1f} "
              f"{wall[name] / cp:7.2f} {wall[name] / cp_sync:9.2f}")
floor = max(wall["gzip_dc"] + wall["cp"], 1e-3)
for name in ("convert_gz_new", "convert_gz_again"):
    print(f"{name} / (gzip -dc + cp): {wall[name] / floor:.2f}x")
for nifti in ("nii", "gz"):
    for peer in ("pydicom", "dcmtk"):
        if f"{peer}_{nifti}" in rows:
            print(f"{peer}_{nifti} / convert_{nifti}_new: "
                  f"{wall[f'{peer}_{nifti}'] / max(wall[f'convert_{nifti}_new'], 1e-3):.1f}x")
for peer in ("pydicom", "dcmtk"):
    for prefix in ("", "base_"):
        if f"{peer}_nii_again" in rows and f"{prefix}convert_nii_again" in rows:
            print(f"{peer}_nii_again / {prefix}convert_nii_again: "
                  f"{wall[f'{peer}_nii_again'] / max(wall[f'{prefix}convert_nii_again'], 1e-3):.1f}x")
PY
