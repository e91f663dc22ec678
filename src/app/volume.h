// A volume addressed as [slice][row][column]; row 0 is the top row on screen.
// It holds its values in one of three forms, each read as the same floats:
//   floats, 4 bytes a voxel (a NIfTI volume as loaded, or one written to);
//   a DICOM series' 16-bit samples with each slice's rescale, 2 bytes a voxel
//   of the stored images (series_samples.h);
//   a view of a volume of floats placed on a DICOM grid, no voxels of its own
//   (placed_view.h).
// Reading (At, ReadSlice, SliceValues) never changes the form; writable
// access (Row, Slice, At on a non-const volume) turns it into floats first.
// It keeps the extents it was built with, so releasing it never depends on
// the window's size fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "app/mapped_memory.h"
#include "series/placement.h"
#include "series/series_import.h"

namespace qv {

class PlacedView;
class SeriesSamples;

class Volume {
public:
    enum class Form { kFloats, kSamples, kPlaced };

    Volume();
    ~Volume();
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    // Builds columns x rows x slices floats. Extents of 0 or below give a volume
    // without voxels. When the memory cannot be had it is left 0 x 0 x 0 and
    // std::bad_alloc passes on.
    void Build(int32_t columns, int32_t rows, int32_t slices);
    // Builds a series of `slices` slices of geometry.matrix_x x matrix_y, kept
    // as samples; every slice reads 0 until SetSeriesSlice fills it.
    void BuildSeries(const convert::SeriesGeometry& geometry, int32_t slices);
    void SetSeriesSlice(int32_t slice, std::span<const uint8_t> samples,
                        const convert::SampleRescale& rescale);
    // Builds the view of `loaded` (a volume of floats, whose voxels it then
    // shares) placed on the grid: one slice per origin of the placement, of
    // matrix_y rows of layout.matrix_x columns. Throws std::runtime_error for
    // a placement that does not fit the volumes.
    void BuildPlaced(const Volume& loaded, const convert::Placement& placement, int32_t grid_rows,
                     int32_t grid_columns, const convert::SliceLayout& layout, int32_t matrix_y);

    void Clear();  // every voxel 0.0
    void Free();   // back to an empty volume of 0 x 0 x 0
    void Swap(Volume& other) noexcept;

    int32_t Columns() const { return columns_; }
    int32_t Rows() const { return rows_; }
    int32_t Slices() const { return slices_; }
    bool Empty() const { return !floats_ && !samples_ && !placed_; }  // no voxels at all
    size_t VoxelCount() const { return static_cast<size_t>(columns_) * rows_ * slices_; }
    Form Holds() const;
    // The bytes of values this volume holds itself (a view holds none).
    size_t HeldBytes() const;

    // Reading, in any form.
    float At(int32_t slice, int32_t row, int32_t column) const;
    // The slice's Columns() x Rows() values into `out`.
    void ReadSlice(int32_t slice, float* out) const;
    // The slice's values: the volume's own floats, or else `scratch` filled
    // with them; valid until the volume or the scratch changes.
    const float* SliceValues(int32_t slice, std::vector<float>& scratch) const;
    // Slice k takes the values slice (slices - 1 - k) had, bit for bit: floats
    // move, a view turns its order around.
    void ReverseSlices();

    // The floats themselves: null unless the volume holds floats.
    const float* Row(int32_t slice, int32_t row) const {
        return voxels_ ? voxels_ + (static_cast<size_t>(slice) * rows_ + row) * columns_ : nullptr;
    }
    const float* Slice(int32_t slice) const { return Row(slice, 0); }

    // Writable access: the volume holds floats from here on, its own, and is
    // no longer known to be zero.
    float* Row(int32_t slice, int32_t row) {
        MakeOwnFloats();
        known_zero_ = false;
        return voxels_ + (static_cast<size_t>(slice) * rows_ + row) * columns_;
    }
    float* Slice(int32_t slice) { return Row(slice, 0); }
    float& At(int32_t slice, int32_t row, int32_t column) { return Row(slice, row)[column]; }

private:
    // Turns any form into floats of this volume's own (copying shared ones).
    void MakeOwnFloats();
    void SetFloats(std::shared_ptr<MappedMemory> floats);

    std::shared_ptr<MappedMemory> floats_;  // shared with the views placed from it
    float* voxels_ = nullptr;               // floats_'s voxels
    std::unique_ptr<SeriesSamples> samples_;
    std::unique_ptr<PlacedView> placed_;
    bool known_zero_ = false;  // fresh mapped memory is zero; clearing it again is wasted work
    int32_t columns_ = 0;
    int32_t rows_ = 0;
    int32_t slices_ = 0;
};

}  // namespace qv
