// Which files of an imported series make which volume, and the refusals that
// keep two DICOM files from taking one NIfTI slice.
//
// How volumes are found: where every accepted file has a position (readable
// Image Position, Image Orientation and Pixel Spacing) and every position
// holds exactly `total` files, volume k is the k-th file by Instance Number at
// each position. That serves a series stored volume after volume (a time
// series: positions repeat every Z files) as well as an interleaved one
// (echoes alternate at each position), for which it is the file at every
// total-th place, as before. Otherwise (no positions, or positions that do
// not hold `total` files each) the files take the places of the order by
// Instance Number in turn: place p belongs to volume p % total, slice p / total.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "series/placement.h"
#include "series/series_import.h"

namespace qv::convert {

// The ordered files grouped by where they lie: two files lie at one position
// when their first pixels are less than a tenth of the smaller pixel spacing
// apart, as close as a placement by geometry tells positions apart.
struct PositionGroups {
    bool complete = false;          // every file has a position
    std::vector<int32_t> group_of;  // per ordered file: its position, numbered as first met
    int32_t groups = 0;
    int32_t per_position = 0;  // K when every position holds K files (K >= 1), else 0
};
PositionGroups GroupByPosition(const std::vector<const AcceptedFile*>& ordered);

// Where the file at each place of the ordered list goes: volume (0-based) and
// slice; slice -1 for a leftover of a count that is not a multiple of total.
struct VolumeSlot {
    int32_t volume = 0;
    int32_t slice = 0;
    friend bool operator==(const VolumeSlot&, const VolumeSlot&) = default;
};
struct VolumeAssignment {
    std::vector<VolumeSlot> places;  // per place of the ordered list
    int32_t slices = 0;              // of each volume
    bool by_position = false;
};
VolumeAssignment AssignVolumes(const PositionGroups& groups, int32_t count, int32_t total);

// The slices [first, first + count) of a series' grid: the grid of one of its volumes.
DicomGrid VolumeGrid(const DicomGrid& grid, int32_t first, int32_t count);

// How a refusal names the choice of one DICOM volume: the command's options,
// or the window's fields.
enum class ChoiceWords { kCommand, kWindow };

// What the import found of the series' volumes, for the refusals' advice.
struct SeriesVolumeCounts {
    int32_t files = 0;          // accepted DICOM files
    int32_t per_position = 0;   // K of PositionGroups (0 when the files have no regular positions)
    int32_t total = 1;          // the volumes the files were taken as
    bool total_given = false;   // the command: --total-volume was given
    bool target_given = false;  // the command: --target-volume was given
};

// With the NIfTI volume placed by geometry: two files of the slices
// [first, first + count) of the series that lie at one position would both
// take one NIfTI slice and leave another out. Returns the refusal, naming two
// such files (and, when the files fall into K volumes of one file per
// position, the choice of one, which then succeeds), or the empty text.
std::string SharedPositionProblem(const DicomGrid& grid, const std::vector<std::string>& slice_files,
                                  int32_t first, int32_t count, const SeriesVolumeCounts& counts,
                                  ChoiceWords words);

// The memo line of a 4-D NIfTI file read as `count` volumes from `first`
// (0-based) of `volumes`: "volume 2 of 5"; empty for a 3-D file.
std::string NiftiVolumeLine(int32_t volumes, int32_t first, int32_t count);

// A 4-D NIfTI file whose volume was not chosen: the refusal. `series` says
// what the command found of the DICOM volumes, for the advice to write every
// NIfTI volume into its own; nullptr in the window, which shows the first
// volume but saves only a chosen one.
std::string NiftiVolumeChoiceProblem(const std::string& name, int32_t volumes,
                                     const SeriesVolumeCounts* series);

// A chosen volume (1-based) that the file does not hold: the refusal, or the empty text.
std::string NiftiVolumeRangeProblem(const std::string& name, int32_t volumes, int32_t chosen);

}  // namespace qv::convert
