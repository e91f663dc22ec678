// Sampling one slice onto the view and mapping it to grey levels through the
// window level and width.
#pragma once

#include <cstdint>
#include <vector>

namespace qv::view {

// One slice of a volume: rows of `columns` floats stored one after another,
// row 0 at the top. `voxels` is null when there is no slice to draw.
struct SliceImage {
    const float* voxels = nullptr;
    int32_t columns = 0;
    int32_t rows = 0;
};

// The grey level (0 to 255) of one voxel value: ((v - low) / width) x 256 in
// extended precision, truncated toward zero, limited to 0..255; not a number gives 0.
uint8_t GreyLevel(float value, float low, int32_t width);

// The lower edge of the window, WL - (WW div 2), in 32-bit integer arithmetic.
float WindowLow(int32_t level, int32_t width);

// The voxel each view position shows along one axis: p / (view_size / voxel_count),
// the scale rounded to a 32-bit float, truncated, never beyond the last voxel.
std::vector<int32_t> VoxelIndexTable(int view_size, int32_t voxel_count);

// Fills view_width x view_height grey levels (row-major, row 0 at the top).
// Each view pixel shows the voxel at (c / sx, r / sy), truncated, where sx and
// sy are view_width / columns and view_height / rows rounded to 32-bit floats.
// A missing slice, or one without rows or columns, gives a black view.
void RenderSlice(const SliceImage& slice, int32_t level, int32_t width, int view_width, int view_height,
                 uint8_t* out);

// The same picture, computed pixel by pixel straight from the formula; slow,
// kept as the reference the fast routine is checked against.
void RenderSliceReference(const SliceImage& slice, int32_t level, int32_t width, int view_width,
                          int view_height, uint8_t* out);

}  // namespace qv::view
