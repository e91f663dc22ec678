// quorvane info's view of a DICOM Segmentation object: its segments, frames
// and the series it references, in place of the template summary.
#pragma once

#include <string>

#include "seg/seg_reader.h"

namespace qv::cli {

// "Name: value" lines for the segmentation read from `path`.
std::string SegmentationSummary(const seg::Segmentation& object, const std::string& path);

}  // namespace qv::cli
