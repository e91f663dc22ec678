// Which frames of a segmentation lie on which slice of the series shown: a
// frame goes to the slice whose file it names as its source image, or, when
// it names none, to the slice at its Image Position (Patient).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seg/seg_reader.h"

namespace qv::seg {

// What the view knows of one of its slices; an empty UID and no position
// stand for a slice no file went into.
struct ShownSlice {
    std::string sop_instance_uid;
    std::optional<std::array<double, 3>> position;
};

struct SliceFrames {
    std::vector<std::vector<size_t>> frames;  // per slice, its frames in the file's order
    size_t unmatched = 0;                     // frames on no slice shown
};

// Positions closer than this (mm, each coordinate) are one place.
inline constexpr double kPositionTolerance = 0.01;

SliceFrames MatchFrames(const Segmentation& object, const std::vector<ShownSlice>& slices);

// Refuses (std::runtime_error, one line) a segmentation that does not belong
// to the series with these Series Instance UIDs (any one of them referenced
// will do) or whose frames are not of the series' image size.
void CheckFitsSeries(const Segmentation& object, const std::vector<std::string>& series_uids, int32_t rows,
                     int32_t columns);

// The memo line: "Segmentation: 3 segments, 120 frames", and the frames
// that lie on no slice shown, when there are any.
std::string SegmentationLine(const Segmentation& object, const SliceFrames& matched);

// One segment's coverage of a slice, in the segment's colour: `mask` holds a
// byte per pixel of the stored image (rows x columns, 1 where covered).
struct SegmentMask {
    std::array<uint8_t, 3> rgb{};
    std::vector<uint8_t> mask;
};

// The masks of the frames on one slice, one per segment present, in the
// order of the segments in the file.
std::vector<SegmentMask> SliceMasks(const Segmentation& object, const std::vector<size_t>& frames);

}  // namespace qv::seg
