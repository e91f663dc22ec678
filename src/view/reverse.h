// Reversing the slice order of a volume in place.
#pragma once

#include <cstdint>

namespace qv::view {

// Slice k takes the values slice (slices - 1 - k) had. Works slice pair by
// slice pair, so it needs no memory beyond the volume and moves every value
// bit for bit.
void ReverseSlices(float* voxels, int32_t columns, int32_t rows, int32_t slices);

}  // namespace qv::view
