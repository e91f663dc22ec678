/*
 * Turns a slice, row and column of the DICOM grid into an address among the loaded NIfTI floats,
 * so nothing is resampled or stored. The constructor reduces the loader's layout to a base offset
 * and one stride per file axis, and proves the placement's reach once. ReadSlice and At rely on
 * that proof, and both map the slice through PlacementSlice, so a reversal shows in both without
 * moving a voxel.
 */
#include "app/placed_view.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace qv {

PlacedView::PlacedView(std::shared_ptr<const MappedMemory> loaded, const std::array<int32_t, 3>& loaded_dims,
                       convert::Placement placement, int32_t grid_rows, int32_t grid_columns,
                       const convert::SliceLayout& layout, int32_t matrix_y)
    : loaded_(std::move(loaded)),
      placement_(std::move(placement)),
      grid_rows_(grid_rows),
      grid_columns_(grid_columns),
      layout_(layout),
      matrix_y_(matrix_y) {
    const auto [columns, rows, slices] = loaded_dims;
    // Widened before multiplying, so the product is not formed in 32 bits.
    const ptrdiff_t count = ptrdiff_t{columns} * rows * slices;
    // Reads the members, because the parameters `loaded` and `placement` have been moved from.
    if (placement_.outcome != convert::PlacementOutcome::kPlaced || !loaded_ || columns <= 0 || rows <= 0 ||
        loaded_->Bytes() < static_cast<size_t>(count) * sizeof(float) || grid_rows < 0 || grid_columns < 0 ||
        layout.pad_rows < 0 || layout.pad_cols < 0 || layout.pad_cols + grid_columns > layout.matrix_x ||
        layout.pad_rows + grid_rows > matrix_y)
        throw std::runtime_error("the NIfTI volume cannot be placed on this grid");
    // View rows run against file axis j, so its stride is negative and the base is the start of
    // the last row. With 4 columns and 3 rows the strides are 1, -4 and 12 and the base is 8;
    // voxel (1, 2, 0) lies at 8 + 1 - 8 = 1.
    stride_ = {1, -ptrdiff_t{columns}, ptrdiff_t{columns} * rows};
    base_offset_ = ptrdiff_t{rows - 1} * columns;
    // Every voxel of a slice lies within its four corners' span (the address
    // is affine in row and column): checked once, no read goes astray.
    const ptrdiff_t column_stride = placement_.column_step * stride_[placement_.axis[0]];
    const ptrdiff_t row_stride = placement_.row_step * stride_[placement_.axis[1]];
    for (const auto& origin : placement_.origins) {
        const ptrdiff_t first =
            base_offset_ + origin[0] * stride_[0] + origin[1] * stride_[1] + origin[2] * stride_[2];
        // An empty grid still has its origin checked, as the last index is held at 0.
        for (const ptrdiff_t r : {ptrdiff_t{0}, ptrdiff_t{std::max(grid_rows - 1, 0)}}) {
            for (const ptrdiff_t c : {ptrdiff_t{0}, ptrdiff_t{std::max(grid_columns - 1, 0)}}) {
                const ptrdiff_t at = first + r * row_stride + c * column_stride;
                if (at < 0 || at >= count)
                    throw std::runtime_error("the NIfTI volume cannot be placed on this grid");
            }
        }
    }
}

const float* PlacedView::Base() const {
    return static_cast<const float*>(loaded_->Data()) + base_offset_;
}

void PlacedView::ReadSlice(int32_t slice, float* out) const {
    const bool padded = grid_rows_ != matrix_y_ || grid_columns_ != layout_.matrix_x;
    // `out` may hold old values, and the fill below is given only the stored image's extent.
    if (padded)
        std::fill_n(out, static_cast<size_t>(layout_.matrix_x) * static_cast<size_t>(matrix_y_), 0.0f);
    convert::FillPlacedSlice(placement_, {Base(), stride_}, PlacementSlice(slice), grid_rows_, grid_columns_,
                             layout_, out);
}

// Only row and column are range-checked; the slice must lie within 0 to Slices() - 1.
float PlacedView::At(int32_t slice, int32_t row, int32_t column) const {
    const int32_t r = row - layout_.pad_rows, c = column - layout_.pad_cols;
    if (r < 0 || r >= grid_rows_ || c < 0 || c >= grid_columns_) return 0.0f;  // outside the stored image
    const auto& origin = placement_.origins[static_cast<size_t>(PlacementSlice(slice))];
    std::array<ptrdiff_t, 3> file = {origin[0], origin[1], origin[2]};
    // From origin (9, 0, 5) with axes 0 and 1 and steps -1 and 1, c = 2 and r = 3 reach file voxel
    // (7, 3, 5).
    file[static_cast<size_t>(placement_.axis[0])] += ptrdiff_t{c} * placement_.column_step;
    file[static_cast<size_t>(placement_.axis[1])] += ptrdiff_t{r} * placement_.row_step;
    return Base()[file[0] * stride_[0] + file[1] * stride_[1] + file[2] * stride_[2]];
}

}  // namespace qv
