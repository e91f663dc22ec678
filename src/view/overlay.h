// Coloured layers drawn half-transparent over a rendered slice: the segments
// of a segmentation over the DICOM view.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qv::view {

// One layer: a byte per voxel of the slice (columns x rows, row 0 at the
// top), non-zero where the layer covers it, and its colour.
struct OverlayLayer {
    const uint8_t* mask = nullptr;
    std::array<uint8_t, 3> rgb{};
};

// The grey view as red, green, blue bytes (three per pixel).
std::vector<uint8_t> GreyToRgb(const uint8_t* grey, int view_width, int view_height);

// Half of each covered view pixel becomes the layer's colour: (pixel + colour + 1) / 2
// per channel, layers in turn. View pixels sample voxels as RenderSlice does.
void BlendOverlay(const std::vector<OverlayLayer>& layers, int32_t columns, int32_t rows, int view_width,
                  int view_height, uint8_t* rgb);

}  // namespace qv::view
