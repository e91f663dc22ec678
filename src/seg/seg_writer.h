// A binary DICOM Segmentation object (Segmentation Storage) of a series: one
// segment per label, one frame per segment and slice where it is present,
// each frame placed and derived from its source image. Patient, study and
// Frame of Reference come from the series; the object references every
// image of it. Built on DCMTK's dcmseg, with the frames' bits packed here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "seg/seg_labels.h"

namespace qv::seg {

// One frame: where segment `segment` (from 1) is present in slice `slice`
// of the series, as rows x columns bits, least significant bit first.
struct PackedFrame {
    uint16_t segment = 0;
    int32_t slice = 0;
    std::vector<uint8_t> bits;
};

struct SegObject {
    int32_t rows = 0;
    int32_t columns = 0;
    std::vector<std::string> slice_files;   // the source image of each slice of the grid
    std::vector<std::string> series_files;  // every image of the source series
    std::vector<SegmentLabel> segments;     // segment n is segments[n - 1]
    std::vector<PackedFrame> frames;        // in the order they are written
    std::string series_uid;
    std::string sop_uid;
    std::string dimension_uid;  // the Dimension Organization UID
    int32_t series_number = 0;
    std::string series_description = "Segmentation";
};

// Where the object goes: a file name in a folder. A made folder (SEG beside
// the series) is created when missing and must be a real folder, never a
// link; a given one (beside --output) must exist.
struct SegPlace {
    std::string folder;
    std::string name;
    bool made_folder = false;
};

// Writes the object through a temporary file in the folder that takes the
// name at the end (a file already there is replaced whole). Throws
// std::runtime_error with one line; then nothing is left behind.
void WriteSegmentation(const SegObject& object, const SegPlace& place);

}  // namespace qv::seg
