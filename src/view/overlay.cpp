/*
 * Widens a grey picture to colour bytes and tints such a picture in place through layer masks.
 * BlendOverlay needs three bytes per view pixel, the layout GreyToRgb returns. Layers are blended
 * in list order over the result so far, so where two overlap the later one weighs more.
 */
#include "view/overlay.h"

#include <cstddef>

#include "view/render.h"

namespace qv::view {

std::vector<uint8_t> GreyToRgb(const uint8_t* grey, int view_width, int view_height) {
    const size_t pixels = static_cast<size_t>(view_width) * static_cast<size_t>(view_height);
    std::vector<uint8_t> rgb(pixels * 3);
    for (size_t i = 0; i < pixels; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = grey[i];
    return rgb;
}

void BlendOverlay(const std::vector<OverlayLayer>& layers, int32_t columns, int32_t rows, int view_width,
                  int view_height, uint8_t* rgb) {
    if (layers.empty() || columns <= 0 || rows <= 0 || view_width <= 0 || view_height <= 0) return;
    const std::vector<int32_t> column_of = VoxelIndexTable(view_width, columns);
    const std::vector<int32_t> row_of = VoxelIndexTable(view_height, rows);
    for (const OverlayLayer& layer : layers) {
        if (!layer.mask) continue;
        for (int y = 0; y < view_height; ++y) {
            const uint8_t* mask_row =
                layer.mask + static_cast<size_t>(row_of[static_cast<size_t>(y)]) * columns;
            uint8_t* out = rgb + static_cast<size_t>(y) * view_width * 3;
            for (int x = 0; x < view_width; ++x, out += 3) {
                if (!mask_row[column_of[static_cast<size_t>(x)]]) continue;
                // The sum is formed in int, so it cannot wrap at 255: a pixel of 100 under a
                // colour of 255 gives 356 / 2 = 178.
                for (size_t k = 0; k < 3; ++k) out[k] = static_cast<uint8_t>((out[k] + layer.rgb[k] + 1) / 2);
            }
        }
    }
}

}  // namespace qv::view
