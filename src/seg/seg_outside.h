// Labels of a label map that lie only where the series has no slice: beyond
// its slices, in the padding of a non-square series, or on slices whose files
// were skipped. They get no frame, so they are named rather than lost
// without a word.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "series/placement.h"

namespace qv {
class NiftiReader;
}

namespace qv::seg {

// Whether the series' slices take every voxel of the label map (dims as the
// file holds them): placed, when its extent along the series' columns, rows
// and slices is the series'; taken as loaded, when it has the images' own
// size. Then no label can lie outside the series.
bool SeriesTakesEveryVoxel(const std::array<int32_t, 3>& dims, const convert::Placement* placement,
                           int32_t rows, int32_t columns, int32_t slices);

// The labels (whole values from 1 to 65535) anywhere in the volume the
// reader has chosen, read slice by slice from a reader of its own.
std::vector<int32_t> LabelsInVolume(const NiftiReader& reader);

// The labels of `all` that are not among `on_series` (both ascending).
std::vector<int32_t> LabelsNotIn(const std::vector<int32_t>& all, const std::vector<int32_t>& on_series);

// "label 5", "labels 5 and 6", "labels 1 to 4 and 9".
std::string LabelListText(const std::vector<int32_t>& labels);

}  // namespace qv::seg
