/*
 * Swaps slices in place from both ends of the volume toward its middle.
 */
#include "view/reverse.h"

#include <algorithm>
#include <cstddef>

namespace qv::view {

void ReverseSlices(float* voxels, int32_t columns, int32_t rows, int32_t slices) {
    if (!voxels || columns <= 0 || rows <= 0) return;
    const size_t slice_size = static_cast<size_t>(columns) * static_cast<size_t>(rows);
    // An odd count leaves the middle slice alone: of 5, 0 swaps with 4 and 1 with 3.
    for (int32_t k = 0; k < slices / 2; ++k) {
        float* front = voxels + static_cast<size_t>(k) * slice_size;
        float* back = voxels + static_cast<size_t>(slices - 1 - k) * slice_size;
        std::swap_ranges(front, front + slice_size, back);
    }
}

}  // namespace qv::view
