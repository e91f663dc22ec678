// The scalar encoder: the definition of every stored sample, kept as the
// reference that the vector paths in pixel_encode.cpp must match bit for bit.
#include <algorithm>
#include <cstring>

#include "convert/pixel_encode.h"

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
// mode; the build uses no fast-math that would fold it).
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

}  // namespace

int32_t StoredSample(double v, const SampleFormat& format) {
    return format.slope == 1.0 ? Store<true>(v, format, LimitsOf(format))
                               : Store<false>(v, format, LimitsOf(format));
}

void EncodeRowReference(const float* values, size_t count, const SampleFormat& format, uint8_t* out) {
    const int low_byte = format.little_endian ? 0 : 1;
    for (size_t i = 0; i < count; ++i) {
        float value;  // read bytewise: values may be read where a file's bytes lie
        std::memcpy(&value, values + i, sizeof value);
        const auto bits = static_cast<uint16_t>(StoredSample(value, format));
        out[2 * i + low_byte] = static_cast<uint8_t>(bits & 0xFF);
        out[2 * i + 1 - low_byte] = static_cast<uint8_t>(bits >> 8);
    }
}

}  // namespace qv::convert
