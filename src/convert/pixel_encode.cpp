#include "convert/pixel_encode.h"

#include <algorithm>
#include <cstddef>

namespace qv::convert {
namespace {

struct Limits {
    double low, high;
};

Limits LimitsOf(const SampleFormat& format) {
    return format.is_signed ? Limits{-32768.0, 32767.0} : Limits{0.0, 65535.0};
}

// Rounds to the nearest integer, halves to even, for |x| below 2^51: adding
// and taking away 1.5 x 2^52 leaves no fraction bits (in the default rounding
// mode; the build uses no fast-math that would fold it). Unlike nearbyint it
// inlines, so the sample loop stays tight and free of branches.
inline double RoundHalfEven(double x) {
    constexpr double kShift = 6755399441055744.0;
    return (x + kShift) - kShift;
}

template <bool kUnitSlope>
inline int32_t Store(double v, const SampleFormat& format, Limits limits) {
    v = v == v ? v : 0.0;  // not-a-number counts as 0
    const double x = kUnitSlope ? v - format.intercept : (v - format.intercept) / format.slope;
    return static_cast<int32_t>(RoundHalfEven(std::max(limits.low, std::min(x, limits.high))));
}

template <bool kUnitSlope, bool kLittle>
void Encode(const float* slice, int32_t matrix_x, int32_t pad_rows, int32_t pad_cols, int32_t rows,
            int32_t columns, const SampleFormat& format, uint8_t* out) {
    const Limits limits = LimitsOf(format);
    for (int32_t r = 0; r < rows; ++r) {
        const float* row = slice + static_cast<size_t>(r + pad_rows) * matrix_x + pad_cols;
        for (int32_t c = 0; c < columns; ++c) {
            const auto bits = static_cast<uint16_t>(Store<kUnitSlope>(row[c], format, limits));
            out[kLittle ? 0 : 1] = static_cast<uint8_t>(bits & 0xFF);
            out[kLittle ? 1 : 0] = static_cast<uint8_t>(bits >> 8);
            out += 2;
        }
    }
}

}  // namespace

int32_t StoredSample(double v, const SampleFormat& format) {
    return format.slope == 1.0 ? Store<true>(v, format, LimitsOf(format))
                               : Store<false>(v, format, LimitsOf(format));
}

void EncodeSamples(const float* slice, int32_t matrix_x, int32_t pad_rows, int32_t pad_cols, int32_t rows,
                   int32_t columns, const SampleFormat& format, uint8_t* out) {
    const bool unit = format.slope == 1.0;
    auto encode = unit ? (format.little_endian ? Encode<true, true> : Encode<true, false>)
                       : (format.little_endian ? Encode<false, true> : Encode<false, false>);
    encode(slice, matrix_x, pad_rows, pad_cols, rows, columns, format, out);
}

}  // namespace qv::convert
