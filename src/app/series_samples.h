// A DICOM series held as its files' 16-bit samples, each slice with the
// rescale of its file: half the memory of the floats they stand for, and every
// value read is the very float an import into floats gives (the same
// conversion, convert::RescaledSamplesIntoSlice).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "app/mapped_memory.h"
#include "series/series_import.h"

namespace qv {

class SeriesSamples {
public:
    // `slices` slices of geometry.matrix_y rows of geometry.matrix_x values;
    // a file's image fills geometry.rows x geometry.columns of its slice at
    // (pad_rows, pad_cols), the rest reads 0, and so does a slice no file
    // filled. Throws std::bad_alloc when the samples cannot be held.
    SeriesSamples(const convert::SeriesGeometry& geometry, int32_t slices);

    // Keeps a copy of slice `slice`'s image: geometry.rows x geometry.columns
    // samples as the file stores them (8-bit ones widened to 16 bits). Throws
    // for a slice out of range or fewer samples than the image holds.
    void Set(int32_t slice, std::span<const uint8_t> samples, const convert::SampleRescale& rescale);

    // Every slice reads 0 again.
    void Clear() { rescales_.assign(rescales_.size(), SliceRescale{}); }

    // The slice's matrix_x x matrix_y values, row 0 first.
    void ReadSlice(int32_t slice, float* out) const;
    float At(int32_t slice, int32_t row, int32_t column) const;

    const convert::SeriesGeometry& Geometry() const { return geometry_; }
    int32_t Slices() const { return slices_; }
    size_t HeldBytes() const { return samples_.Bytes(); }

private:
    struct SliceRescale {
        convert::SampleRescale rescale;
        bool filled = false;
    };
    const uint8_t* ImageOf(int32_t slice) const;

    convert::SeriesGeometry geometry_;
    int32_t slices_ = 0;
    size_t image_bytes_ = 0;  // of one slice's samples
    MappedMemory samples_;
    // The rest of the address space the series' floats would take: a series
    // the process could not hold as floats is refused as it always was.
    AddressReservation floats_room_;
    std::vector<SliceRescale> rescales_;
};

}  // namespace qv
