// Turning slice values back into a template's stored 16-bit (or 8-bit)
// samples, and counting what became of them.
//
// Every entry point gives, sample for sample, what StoredSample gives for the
// value (the scalar encoder below is the definition; the fast paths are tested
// against it over every 16-bit input). Integer values whose template rescale
// is integer take an integer path; all others a vectorised double-precision
// path that does the same operations as StoredSample, lane by lane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "encode/value_tally.h"

namespace qv::convert {

// How a template stores its samples.
struct SampleFormat {
    double slope = 1.0;      // Rescale Slope (never 0), the double of its decimal text
    double intercept = 0.0;  // Rescale Intercept, the double of its decimal text
    bool is_signed = false;  // Pixel Representation 1
    bool little_endian = true;
    int32_t bits_stored = 16;  // 1 ... 16, the high bit bits_stored - 1
    // 16, or 8 for one byte a sample (bits_stored at most 8): EncodeSamples and
    // EncodeSamplesInPieces write such samples; EncodeRow always writes 16 bits.
    int32_t bits_allocated = 16;
};

// The samples a format holds: 0 ... 2^bits_stored - 1, or -2^(bits_stored - 1)
// ... 2^(bits_stored - 1) - 1 for signed samples (written sign-extended to the
// bits allocated). A bits_stored outside 1 ... 16 counts as 16.
struct StoredRange {
    int32_t low, high;
};
StoredRange StoredRangeOf(const SampleFormat& format);

// The stored sample of value v: (v - intercept) / slope rounded to the nearest
// integer (halves to even) and clamped to the stored range. A value that is
// not a number counts as 0.
int32_t StoredSample(double v, const SampleFormat& format);

// A float value is stored exactly when its stored sample gives it back: the
// sample's real value, sample x slope + intercept worked out in double as
// DICOM readers do, rounded to float, is the value. It is also when the same
// holds with slope and intercept first rounded to float, as a NIfTI file's
// 32-bit scl_slope and scl_inter hold them: a volume made of the series
// (dcm2niix keeps the stored integers and the rescale in those fields) holds
// exactly those products.
bool StoredExactly(float value, int32_t stored, const SampleFormat& format);

// How a file's stored integer voxels become values: the value of raw is
// raw x slope + intercept, worked out in double precision and rounded once to
// float, as the NIfTI loader puts it into a volume.
struct VoxelScaling {
    double slope = 1.0;
    double intercept = 0.0;
};

// Encodes count values into out (2 x count bytes) in the format's byte order;
// with a tally, adds what became of each value to it (the same counts and
// largest rounding whichever path runs).
void EncodeRow(const float* values, size_t count, const SampleFormat& format, uint8_t* out,
               ValueTally* tally = nullptr);
// The same for stored integer voxels (native byte order) and their scaling,
// without a float volume in between: equal to scaling them as the loader does
// and encoding those floats.
void EncodeRow(const int16_t* raw, size_t count, const VoxelScaling& scaling, const SampleFormat& format,
               uint8_t* out, ValueTally* tally = nullptr);
void EncodeRow(const uint16_t* raw, size_t count, const VoxelScaling& scaling, const SampleFormat& format,
               uint8_t* out, ValueTally* tally = nullptr);

// Encodes rows x columns samples from a slice of matrix_x columns, starting at
// row pad_rows and column pad_cols, into out (2 x rows x columns bytes in the
// format's byte order; rows x columns for 8 bits allocated).
void EncodeSamples(const float* slice, int32_t matrix_x, int32_t pad_rows, int32_t pad_cols, int32_t rows,
                   int32_t columns, const SampleFormat& format, uint8_t* out, ValueTally* tally = nullptr);

struct SliceValues;

// Values that are had a band of rows at a time (a file read as it is
// encoded, so that no slice-sized copy is made): Band gives the slice's rows
// [first_row, first_row + rows) and columns [first_column, first_column +
// columns), its row 0 being row first_row and column 0 column first_column,
// valid until the next call. Bands are asked for in order, each at most
// BandRows() rows.
class SliceBands {
public:
    virtual ~SliceBands() = default;
    virtual int32_t BandRows() const = 0;
    virtual SliceValues Band(int32_t first_row, int32_t rows, int32_t first_column, int32_t columns) = 0;
};

// A slice's values: floats, or a file's stored 16-bit voxels (native byte
// order) with their scaling, which encode to what their floats would; or
// bands of the stored image's rows that give either.
struct SliceValues {
    SliceValues(const float* values = nullptr) : floats(values) {}  // NOLINT: a float slice is a slice
    SliceValues(const float* values, ptrdiff_t step) : floats(values), row_step(step) {}
    SliceValues(const int16_t* raw, const VoxelScaling& scale, ptrdiff_t step = 0)
        : int16(raw), scaling(scale), row_step(step) {}
    SliceValues(const uint16_t* raw, const VoxelScaling& scale, ptrdiff_t step = 0)
        : uint16(raw), scaling(scale), row_step(step) {}
    explicit SliceValues(SliceBands* by_band) : bands(by_band) {}
    const float* floats = nullptr;
    const int16_t* int16 = nullptr;
    const uint16_t* uint16 = nullptr;
    VoxelScaling scaling;
    // Values read where they lie (a file's slice, its rows bottom up): slice
    // row y starts row_step values from row y - 1, which may be a step back.
    // 0: rows of matrix_x values one after the other.
    ptrdiff_t row_step = 0;
    SliceBands* bands = nullptr;
};
void EncodeSamples(const SliceValues& slice, int32_t matrix_x, int32_t pad_rows, int32_t pad_cols,
                   int32_t rows, int32_t columns, const SampleFormat& format, uint8_t* out,
                   ValueTally* tally = nullptr);

// Room for bytes written whole before they are read (a piece of encoded
// samples, a band of a file's rows), reused from piece to piece and slice to
// slice; grown, never filled.
class PieceRoom {
public:
    uint8_t* Of(size_t bytes);

private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t capacity_ = 0;
};

// About the bytes of samples in one piece: small enough to stay in the cache
// between its encoding and its writing.
inline constexpr size_t kPieceBytes = 256 * 1024;

// The samples EncodeSamples makes, a piece of whole rows at a time (one band
// of a slice had in bands, else about kPieceBytes) encoded into room and
// handed to take in order, so that no image-sized buffer is filled; the same
// samples and the same tally.
void EncodeSamplesInPieces(const SliceValues& slice, int32_t matrix_x, int32_t pad_rows, int32_t pad_cols,
                           int32_t rows, int32_t columns, const SampleFormat& format, PieceRoom& room,
                           const std::function<void(std::span<const uint8_t> piece)>& take,
                           ValueTally* tally = nullptr);

// The scalar encoder, one StoredSample per value, and the scalar tally, one
// value at a time: the reference the fast paths are measured and tested against.
void EncodeRowReference(const float* values, size_t count, const SampleFormat& format, uint8_t* out,
                        ValueTally* tally = nullptr);

// Which path EncodeRow takes for float values of this format: the integer path
// (for the runs of integer values) or only the double-precision path; and
// whether the wide vector unit is used. For the benchmarks and tests.
bool HasIntegerPath(const SampleFormat& format);
bool UsesWideVectors();
// Chooses the vector unit (the wide one only where the processor has it);
// true when the choice holds. For the benchmarks and tests.
bool UseWideVectors(bool wide);

}  // namespace qv::convert
