// The NIfTI volume placed on the DICOM grid without a second volume: each
// voxel of the grid is read through the placement from the volume as loaded,
// whose voxels it shares. The padding around the series' stored image reads 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/mapped_memory.h"
#include "series/placement.h"

namespace qv {

class PlacedView {
public:
    // `loaded` holds columns x rows x slices floats as the loader lays them out
    // (file voxel (i, j, k) at slice k, view row rows - 1 - j, column i). The
    // view has `matrix_y` rows of layout.matrix_x columns and one slice per
    // origin of the placement, which must be kPlaced. Throws
    // std::runtime_error when a slice would reach beyond the loaded voxels.
    PlacedView(std::shared_ptr<const MappedMemory> loaded, const std::array<int32_t, 3>& loaded_dims,
               convert::Placement placement, int32_t grid_rows, int32_t grid_columns,
               const convert::SliceLayout& layout, int32_t matrix_y);

    int32_t Columns() const { return layout_.matrix_x; }
    int32_t Rows() const { return matrix_y_; }
    int32_t Slices() const { return static_cast<int32_t>(placement_.origins.size()); }

    // The slice's Columns() x Rows() values, row 0 first: what FillPlacedSlice
    // writes into a zeroed slice.
    void ReadSlice(int32_t slice, float* out) const;
    float At(int32_t slice, int32_t row, int32_t column) const;

    // Slice k shows what slice (Slices() - 1 - k) showed.
    void ReverseSlices() { reversed_ = !reversed_; }

    // The voxels as loaded, shared with the volume they were loaded into.
    const std::shared_ptr<const MappedMemory>& Loaded() const { return loaded_; }

private:
    const float* Base() const;  // file voxel (0, 0, 0)
    int32_t PlacementSlice(int32_t slice) const { return reversed_ ? Slices() - 1 - slice : slice; }

    std::shared_ptr<const MappedMemory> loaded_;
    std::array<ptrdiff_t, 3> stride_{};  // of file voxels (i, j, k) from Base()
    convert::Placement placement_;
    int32_t grid_rows_ = 0;
    int32_t grid_columns_ = 0;
    convert::SliceLayout layout_;
    int32_t matrix_y_ = 0;
    ptrdiff_t base_offset_ = 0;  // of Base() from the first loaded voxel
    bool reversed_ = false;
};

}  // namespace qv
