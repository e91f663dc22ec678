// What a segmentation read holds, apart from reading it: the bits of its
// frames and the colours of its segments. No part of it needs the DICOM
// toolkit, so the programs that never read one link none of it.
#include <algorithm>

#include "seg/seg_reader.h"

namespace qv::seg {

bool Segmentation::Covers(size_t frame, int32_t row, int32_t column) const {
    if (frame >= frames.size() || row < 0 || row >= rows || column < 0 || column >= columns) return false;
    const uint64_t at =
        (static_cast<uint64_t>(frame) * static_cast<uint64_t>(rows) + static_cast<uint64_t>(row)) *
            static_cast<uint64_t>(columns) +
        static_cast<uint64_t>(column);
    if (fractional) return at < pixels.size() && 2u * pixels[at] >= max_fraction;
    return (at >> 3) < pixels.size() && ((pixels[at >> 3] >> (at & 7)) & 1u) != 0;
}

const Segment* Segmentation::FindSegment(uint16_t number) const {
    const auto found =
        std::find_if(segments.begin(), segments.end(), [&](const Segment& s) { return s.number == number; });
    return found == segments.end() ? nullptr : &*found;
}

std::array<uint8_t, 3> DefaultSegmentColour(uint16_t number) {
    static constexpr std::array<std::array<uint8_t, 3>, 10> kColours{{{230, 25, 75},
                                                                      {60, 180, 75},
                                                                      {255, 225, 25},
                                                                      {0, 130, 200},
                                                                      {245, 130, 48},
                                                                      {145, 30, 180},
                                                                      {70, 240, 240},
                                                                      {240, 50, 230},
                                                                      {210, 245, 60},
                                                                      {170, 110, 40}}};
    return kColours[static_cast<size_t>(number == 0 ? 0 : number - 1) % kColours.size()];
}

}  // namespace qv::seg
