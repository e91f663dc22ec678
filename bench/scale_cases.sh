#!/bin/sh
# Times the conversion away from the benchmark's size, side by side with another build in one run:
# cases made by make_scale_case.py (a reversed volume, whole large images, 2048^2 slices), each
# converted into a new folder by both binaries and copied with cp, taking turns, sync before each.
# Prints per job the median wall and processor time, the largest peak resident size and the ratio
# to cp, and whether the two builds wrote the same bytes (new UIDs aside).
#
# usage: bench/scale_cases.sh QUORVANE BASELINE_QUORVANE [RUNS] [WORK_DIR] [CASE...]
#   CASE: "NAME SLICES ROWS COLUMNS [--falling] [--int16] NIFTI_SUFFIX" (default: the set below)
# Needs /usr/bin/python3 with pydicom and numpy, and GNU time (/usr/bin/time).
set -eu

new=$(realpath "${1:?usage: scale_cases.sh QUORVANE BASELINE_QUORVANE [RUNS] [WORK_DIR] [CASE...]}")
old=$(realpath "${2:?usage: scale_cases.sh QUORVANE BASELINE_QUORVANE [RUNS] [WORK_DIR] [CASE...]}")
runs=${3:-3}
work=${4:-$(mktemp -d "${TMPDIR:-/tmp}/qv_scale.XXXXXX")}
[ $# -ge 4 ] && shift 4 || shift $#
here=$(dirname "$(realpath "$0")")
python=/usr/bin/python3

if [ $# -eq 0 ]; then
    set -- "reversed_f32_200 200 512 512 --falling .nii.gz" \
        "reversed_i16_200 200 512 512 --falling --int16 .nii.gz" \
        "reversed_f32_1000 1000 512 512 --falling .nii.gz" \
        "reversed_f32_200_nii 200 512 512 --falling .nii" \
        "image_4096x3328 1 4096 3328 --int16 .nii" \
        "image_5928x4728 1 5928 4728 --int16 .nii" \
        "slices_2048_i16 100 2048 2048 --int16 .nii" \
        "slices_2048_f32 100 2048 2048 .nii"
fi

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

measure() {  # LABEL COMMAND...: appends "wall cpu peak" to $work/LABEL.times
    label=$1
    shift
    sync
    /usr/bin/time -f "%e %U %S %M" -o "$work/time.out" "$@" > /dev/null 2>&1
    awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time.out" >> "$work/$label.times"
}

printf '%-22s %-5s %8s %8s %10s %7s\n' case job wall_s cpu_s peak_MiB x_cp
for case in "$@"; do
    set -- $case
    name=$1 suffix=$(echo "$case" | awk '{ print $NF }')
    options=$(echo "$case" | awk '{ for (i = 5; i < NF; ++i) printf "%s ", $i }')
    dir="$work/$name"
    [ -d "$dir/dicom" ] || "$python" "$here/make_scale_case.py" "$dir" "$2" "$3" "$4" $options
    rm -f "$work"/*.times
    for round in $(seq "$runs"); do
        for job in new old; do
            binary=$new
            [ $job = old ] && binary=$old
            rm -rf "$dir/dicom/New_DICOM" "$dir/out_$job"
            measure $job "$binary" convert -q --nifti "$dir/processed$suffix" "$dir/dicom"
            mv "$dir/dicom/New_DICOM" "$dir/out_$job"
        done
        rm -rf "$dir/copy"
        measure cp cp -r "$dir/dicom" "$dir/copy"
        rm -rf "$dir/copy"
    done
    cp_wall=$(cut -d' ' -f1 "$work/cp.times" | median)
    for job in new old cp; do
        wall=$(cut -d' ' -f1 "$work/$job.times" | median)
        cpu=$(cut -d' ' -f2 "$work/$job.times" | median)
        peak=$(cut -d' ' -f3 "$work/$job.times" | sort -n | tail -1)
        printf '%-22s %-5s %8s %8s %10.1f %7.2f\n' "$name" $job "$wall" "$cpu" "$(echo "$peak / 1024" | bc -l)" \
            "$(echo "$wall / $cp_wall" | bc -l)"
    done
    "$python" "$here/same_outputs.py" "$dir/out_new" "$dir/out_old" | sed "s/^/$name: /"
    rm -rf "$dir/out_new" "$dir/out_old"
done
