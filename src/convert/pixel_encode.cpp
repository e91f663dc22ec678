#include "convert/pixel_encode.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace qv::convert {
namespace {

struct Limits {
    double low, high;
};

Limits LimitsOf(const SampleFormat& format) {
    return format.is_signed ? Limits{-32768.0, 32767.0} : Limits{0.0, 65535.0};
}

inline int32_t Store(double v, const SampleFormat& format, Limits limits) {
    if (std::isnan(v)) v = 0.0;
    double x = (v - format.intercept) / format.slope;
    if (std::isnan(x)) x = 0.0;
    x = std::clamp(x, limits.low, limits.high);
    return static_cast<int32_t>(std::nearbyint(x));
}

}  // namespace

int32_t StoredSample(double v, const SampleFormat& format) {
    return Store(v, format, LimitsOf(format));
}

void EncodeSamples(const float* slice, int32_t matrix_x, int32_t pad_rows, int32_t pad_cols, int32_t rows,
                   int32_t columns, const SampleFormat& format, uint8_t* out) {
    const Limits limits = LimitsOf(format);
    const int hi_byte = format.little_endian ? 1 : 0;
    const int lo_byte = 1 - hi_byte;
    for (int32_t r = 0; r < rows; ++r) {
        const float* row = slice + static_cast<size_t>(r + pad_rows) * matrix_x + pad_cols;
        for (int32_t c = 0; c < columns; ++c) {
            const auto bits = static_cast<uint16_t>(Store(row[c], format, limits));
            out[lo_byte] = static_cast<uint8_t>(bits & 0xFF);
            out[hi_byte] = static_cast<uint8_t>(bits >> 8);
            out += 2;
        }
    }
}

}  // namespace qv::convert
