// A volume of 32-bit floats addressed as [slice][row][column]; row 0 is the top
// row on screen. It keeps the extents it was built with, so releasing it never
// depends on the window's size fields.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

class Volume {
public:
    Volume() = default;
    ~Volume() { Free(); }
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    // Builds columns x rows x slices voxels. Extents of 0 or below give a volume
    // without voxels. When the memory cannot be had it is left 0 x 0 x 0 and
    // std::bad_alloc passes on.
    void Build(int32_t columns, int32_t rows, int32_t slices);
    void Clear();  // every voxel 0.0
    void Free();   // back to an empty volume of 0 x 0 x 0
    void Swap(Volume& other) noexcept;

    int32_t Columns() const { return columns_; }
    int32_t Rows() const { return rows_; }
    int32_t Slices() const { return slices_; }
    bool Empty() const { return voxels_ == nullptr; }  // no voxels at all

    // Writable access ends the "still all zero" state of a fresh volume.
    float* Row(int32_t slice, int32_t row) {
        known_zero_ = false;
        return voxels_ + (static_cast<size_t>(slice) * rows_ + row) * columns_;
    }
    const float* Row(int32_t slice, int32_t row) const {
        return voxels_ + (static_cast<size_t>(slice) * rows_ + row) * columns_;
    }
    float* Slice(int32_t slice) { return Row(slice, 0); }
    const float* Slice(int32_t slice) const { return Row(slice, 0); }
    float& At(int32_t slice, int32_t row, int32_t column) { return Row(slice, row)[column]; }
    float At(int32_t slice, int32_t row, int32_t column) const { return Row(slice, row)[column]; }
    size_t VoxelCount() const { return static_cast<size_t>(columns_) * rows_ * slices_; }

private:
    float* voxels_ = nullptr;
    size_t mapped_bytes_ = 0;  // the length of the voxels' mapping
    bool known_zero_ = false;  // fresh mapped memory is zero; clearing it again is wasted work
    int32_t columns_ = 0;
    int32_t rows_ = 0;
    int32_t slices_ = 0;
};

}  // namespace qv
