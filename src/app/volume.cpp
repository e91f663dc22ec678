#include "app/volume.h"

#include <algorithm>
#include <new>

namespace qv {

void Volume::Build(int32_t columns, int32_t rows, int32_t slices) {
    Free();
    // A volume may have no voxels (an import that accepted no file has 0 slices)
    // and still keep its row and column counts.
    const int32_t c = std::max(columns, 0), r = std::max(rows, 0), s = std::max(slices, 0);
    const size_t count = static_cast<size_t>(c) * static_cast<size_t>(r) * static_cast<size_t>(s);
    if (count > 0) voxels_.reset(new float[count]);  // throws std::bad_alloc, leaving it empty
    columns_ = c;
    rows_ = r;
    slices_ = s;
}

void Volume::Clear() {
    if (voxels_) std::fill_n(voxels_.get(), VoxelCount(), 0.0f);
}

void Volume::Free() {
    voxels_.reset();
    columns_ = rows_ = slices_ = 0;
}

}  // namespace qv
