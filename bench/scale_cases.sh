#!/bin/sh
# The conversion away from the benchmark's size: each case's study is made here (numpy, seconds),
# its jobs take turns for RUNS rounds after a warm-up round, and the study is removed before the
# next case. Every job is printed as its median wall time, its largest peak resident size, and
# its ratio to the case's floor: cp -r of the series (cp), the same followed by sync (cp+sync,
# the floor of a copy that is on disk), or for the inflate gzip -dc of the .nii.gz. The cases that
# save again also have the floors of copying again (cp_again, cp+sync_again: a copy beside a full
# one that is then removed) and the ratios to them.
#   rev200_f32 rev200_i16   .nii.gz whose slices run opposite to the series, 200 x 512^2
#   rev1000_f32 rev1000_i16 the same, 1,000 slices
#   again2000               2,000 x 512^2 int16 .nii saved again into a full New_DICOM (convert),
#                           beside the first save into the empty one (convert_new)
#   again100x2048           100 x 2048^2 int16 .nii saved again
#   large4096 large5928     one image of 4096 x 3328 / 5928 x 4728, int16 .nii, new folder
#   new2048_i16 new2048_f32 100 x 2048^2, new folder
#   inflate                 200 x 512^2 float32 .nii.gz converted, against gzip -dc
#
# usage: bench/scale_cases.sh QUORVANE_BINARY [RUNS] [WORK_DIR] [CASE...]
#   BENCH_BASELINE: another quorvane binary whose jobs run in the same rounds (base_...).
# Each conversion runs as a save that waits for the disk (convert, against cp+sync) and with
# --no-sync (nosync_convert, against cp).
set -eu

quorvane=$(realpath "$1")
runs=${2:-3}
work=${3:-$(mktemp -d "${TMPDIR:-/tmp}/qv_scale_bench.XXXXXX")}
[ $# -ge 3 ] && shift 3 || shift $#
cases=${*:-"rev200_f32 rev200_i16 rev1000_f32 rev1000_i16 again2000 again100x2048 large4096 large5928 new2048_i16 new2048_f32 inflate"}
here=$(dirname "$(realpath "$0")")
python=/usr/bin/python3
baseline=${BENCH_BASELINE:+$(realpath "$BENCH_BASELINE")}
mkdir -p "$work"
results="$work/scale_results.txt"
: > "$results"

timed() {
    round=$1 name=$2
    shift 2
    start=$(date +%s%N)
    /usr/bin/time -f "%M %U %S" -o "$work/time.txt" "$@" > /dev/null
    ns=$(( $(date +%s%N) - start ))
    [ "$round" -gt 0 ] && echo "$case $name $ns $(cat "$work/time.txt")" >> "$results"
    return 0
}

fresh() {
    rm -rf "$study/dicom/New_DICOM" "$study/copy" "$study/copy.new"
    sync
}

# copy_again ROUND NAME [&& sync]: the floor of saving again, a copy of the series made beside a
# full one that is then removed (the removal frees the old files' blocks, which a save replacing
# them pays too).
copy_again() {
    fresh
    cp -r "$study/dicom" "$study/copy"
    sync
    timed "$1" "$2" sh -c "cp -r '$study/dicom' '$study/copy.new' && rm -rf '$study/copy' $3"
}

# run_case ARGS-OF-THE-MAKER... : makes the study, then the rounds; $again says whether the
# conversion is timed into a full New_DICOM, $nifti names the volume.
run_case() {
    study="$work/$case"
    rm -rf "$study"
    echo "$case: making the study ($*) ..."
    "$python" "$here/make_scale_study.py" "$study" "$@"
    nifti=$(ls "$study"/processed.nii*)
    round=0
    while [ "$round" -le "$runs" ]; do
        for job in quorvane nosync ${baseline:+baseline}; do
            binary=$quorvane prefix= options=
            [ "$job" = nosync ] && prefix=nosync_ options=--no-sync
            [ "$job" = baseline ] && binary=$baseline prefix=base_
            fresh
            if [ "$again" = yes ]; then
                timed $round "${prefix}convert_new" "$binary" convert $options --nifti "$nifti" "$study/dicom"
                sync
            fi
            timed $round "${prefix}convert" "$binary" convert $options --nifti "$nifti" "$study/dicom"
        done
        fresh
        timed $round cp cp -r "$study/dicom" "$study/copy"
        fresh
        timed $round cp+sync sh -c "cp -r '$study/dicom' '$study/copy' && sync"
        if [ "$again" = yes ]; then
            copy_again $round cp_again ""
            copy_again $round cp+sync_again "&& sync"
        fi
        if [ "$case" = inflate ]; then
            timed $round gzip_dc gzip -dc "$nifti"
        fi
        round=$((round + 1))
    done
    rm -rf "$study"
}

for case in $cases; do
    again=no
    case $case in
        rev200_f32) run_case 200 512 512 --dtype float32 --reversed --gz ;;
        rev200_i16) run_case 200 512 512 --dtype int16 --reversed --gz ;;
        rev1000_f32) run_case 1000 512 512 --dtype float32 --reversed --gz ;;
        rev1000_i16) run_case 1000 512 512 --dtype int16 --reversed --gz ;;
        again2000) again=yes run_case 2000 512 512 --dtype int16 ;;
        again100x2048) again=yes run_case 100 2048 2048 --dtype int16 ;;
        large4096) run_case 1 3328 4096 --dtype int16 ;;
        large5928) run_case 1 4728 5928 --dtype int16 ;;
        new2048_i16) run_case 100 2048 2048 --dtype int16 ;;
        new2048_f32) run_case 100 2048 2048 --dtype float32 ;;
        inflate) run_case 200 512 512 --dtype float32 --gz ;;
        *) echo "scale_cases: no case $case" >&2; exit 2 ;;
    esac
done

"$python" - "$results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    case, name, ns, kib, user, system = line.split()
    rows.setdefault(case, {}).setdefault(name, []).append((int(ns) / 1e9, int(kib), float(user) + float(system)))
print(f"{'case':14} {'job':19} {'runs':>4} {'median s':>9} {'cpu s':>6} {'peak MB':>8} {'x cp':>7} {'x cp+sync':>9} "
      f"{'x gzip -dc':>10} {'x cp_again':>10} {'x cp+sync_again':>15}")
for case, jobs in rows.items():
    wall = {n: statistics.median(s for s, _, _ in r) for n, r in jobs.items()}
    for name, r in jobs.items():
        peak = max(k for _, k, _ in r) / 1024
        cpu = statistics.median(c for _, _, c in r)
        ratios = [f"{wall[name] / max(wall[f], 1e-3):7.2f}" if f in wall else f"{'':7}" for f in ("cp",)]
        ratios.append(f"{wall[name] / max(wall['cp+sync'], 1e-3):9.2f}" if "cp+sync" in wall else f"{'':9}")
        ratios.append(f"{wall[name] / max(wall['gzip_dc'], 1e-3):10.2f}" if "gzip_dc" in wall else f"{'':10}")
        for floor, width in (("cp_again", 10), ("cp+sync_again", 15)):
            ratios.append(f"{wall[name] / max(wall[floor], 1e-3):{width}.2f}" if floor in wall else "")
        print(f"{case:14} {name:19} {len(r):4} {wall[name]:9.3f} {cpu:6.2f} {peak:8.1f} {' '.join(ratios)}")
PY
