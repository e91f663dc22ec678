// The scalar encoder: the definition of every stored sample and of what became
// of its value, kept as the reference that the vector paths in
// pixel_encode.cpp must match bit for bit and count for count.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "encode/pixel_encode_plan.h"

namespace qv::convert {
namespace {

struct Limits {
    double low, high;
};

Limits LimitsOf(const SampleFormat& format) {
    const StoredRange range = StoredRangeOf(format);
    return {static_cast<double>(range.low), static_cast<double>(range.high)};
}

// Rounds to the nearest integer, halves to even, for |x| below 2^51: adding
// and taking away 1.5 x 2^52 leaves no fraction bits (in the default rounding
// mode; the build uses no fast-math that would fold it).
inline double RoundHalfEven(double x) {
    constexpr double kShift = 6755399441055744.0;
    return (x + kShift) - kShift;
}

// The value in stored units, before rounding and clamping.
inline double Unscaled(double v, const SampleFormat& format) {
    return format.slope == 1.0 ? v - format.intercept : (v - format.intercept) / format.slope;
}

inline int32_t Store(double v, const SampleFormat& format, Limits limits) {
    v = v == v ? v : 0.0;  // not-a-number counts as 0
    const double x = Unscaled(v, format);
    return static_cast<int32_t>(RoundHalfEven(std::max(limits.low, std::min(x, limits.high))));
}

// The real value of a stored sample rounded to float as the processor rounds
// it: beyond the largest float, to it up to halfway to the next power of two,
// to infinity from there.
inline float RealAsFloat(double real) {
    constexpr double kFloatMax = std::numeric_limits<float>::max();
    constexpr double kHalfwayToOverflow = 0x1.ffffffp127;
    if (std::fabs(real) <= kFloatMax) return static_cast<float>(real);
    const float end = std::fabs(real) < kHalfwayToOverflow ? std::numeric_limits<float>::max()
                                                           : std::numeric_limits<float>::infinity();
    return real < 0 ? -end : end;
}

// The value of a stored sample as a reader works it out, in double.
inline double RealOf(int32_t stored, double slope, double intercept) {
    return stored * slope + intercept;
}

// The same for the Values line's words: a result within that arithmetic's
// rounding of 0 is the 0 the texts mean (slope 0.1 and intercept -0.3 give
// 5.6e-17 for sample 3).
double ReaderValue(int32_t stored, const SampleFormat& format) {
    const double product = stored * format.slope;
    const double real = product + format.intercept;
    const double rounding =
        (std::fabs(product) + std::fabs(format.intercept)) * std::numeric_limits<double>::epsilon();
    return std::fabs(real) <= rounding ? 0.0 : real;
}

inline double FloatField(double number) {
    constexpr double kFloatMax = std::numeric_limits<float>::max();
    return std::fabs(number) <= kFloatMax ? static_cast<double>(static_cast<float>(number)) : number;
}

inline bool IsStoredExactly(float value, int32_t stored, const SampleFormat& format) {
    if (RealAsFloat(RealOf(stored, format.slope, format.intercept)) == value) return true;
    const double slope = FloatField(format.slope), intercept = FloatField(format.intercept);
    if (slope == format.slope && intercept == format.intercept) return false;
    return RealAsFloat(RealOf(stored, slope, intercept)) == value;
}

}  // namespace

double AsFloatField(double number) {
    return FloatField(number);
}

bool StoredExactly(float value, int32_t stored, const SampleFormat& format) {
    return IsStoredExactly(value, stored, format);
}

StoredRange StoredRangeOf(const SampleFormat& format) {
    const int32_t bits = format.bits_stored >= 1 && format.bits_stored <= 16 ? format.bits_stored : 16;
    if (format.is_signed) return {-(1 << (bits - 1)), (1 << (bits - 1)) - 1};
    return {0, (1 << bits) - 1};
}

int32_t StoredSample(double v, const SampleFormat& format) {
    return Store(v, format, LimitsOf(format));
}

void EncodeCounts::Add(const EncodeCounts& other) {
    rounded += other.rounded;
    below += other.below;
    above += other.above;
    not_a_number += other.not_a_number;
    plus_infinite += other.plus_infinite;
    minus_infinite += other.minus_infinite;
    largest_rounding = std::max(largest_rounding, other.largest_rounding);
}

void TallyValue(float value, int32_t stored, const SampleFormat& format, EncodeCounts& counts) {
    if (value != value) {
        ++counts.not_a_number;
        return;
    }
    if (std::isinf(value)) {
        ++(value > 0 ? counts.plus_infinite : counts.minus_infinite);
        return;
    }
    if (IsStoredExactly(value, stored, format)) return;
    const double x = Unscaled(value, format);
    const StoredRange range = StoredRangeOf(format);
    if (x < range.low) {
        ++counts.below;
    } else if (x > range.high) {
        ++counts.above;
    } else {
        ++counts.rounded;
        // The reader's difference, to the value's precision.
        const float error = RealAsFloat(std::fabs(RealOf(stored, format.slope, format.intercept) - value));
        if (error > counts.largest_rounding) counts.largest_rounding = error;
    }
}

void TallyValues(const float* values, size_t count, const SampleFormat& format, EncodeCounts& counts) {
    const Limits limits = LimitsOf(format);
    for (size_t i = 0; i < count; ++i) {
        float value;  // read bytewise: values may be read where a file's bytes lie
        std::memcpy(&value, values + i, sizeof value);
        TallyValue(value, Store(value, format, limits), format, counts);
    }
}

void EncodeRowReference(const float* values, size_t count, const SampleFormat& format, uint8_t* out,
                        EncodeCounts* counts) {
    const int low_byte = format.little_endian ? 0 : 1;
    const Limits limits = LimitsOf(format);
    for (size_t i = 0; i < count; ++i) {
        float value;
        std::memcpy(&value, values + i, sizeof value);
        const int32_t stored = Store(value, format, limits);
        if (counts) TallyValue(value, stored, format, *counts);
        const auto bits = static_cast<uint16_t>(stored);
        out[2 * i + low_byte] = static_cast<uint8_t>(bits & 0xFF);
        out[2 * i + 1 - low_byte] = static_cast<uint8_t>(bits >> 8);
    }
}

void EncodeRowReference(const float* values, size_t count, const SampleFormat& format, uint8_t* out,
                        ValueTally* tally) {
    if (!tally) return EncodeRowReference(values, count, format, out, static_cast<EncodeCounts*>(nullptr));
    EncodeCounts counts;
    EncodeRowReference(values, count, format, out, &counts);
    FoldCounts(counts, count, format, *tally);
}

void FoldCounts(const EncodeCounts& counts, uint64_t voxels, const SampleFormat& format, ValueTally& tally) {
    const auto real = [&format](int32_t stored) { return ReaderValue(stored, format); };
    const StoredRange range = StoredRangeOf(format);
    // A negative slope turns the stored range's low end into the highest real value.
    const bool reversed = format.slope < 0;
    const uint64_t below_real = reversed ? counts.above : counts.below;
    const uint64_t above_real = reversed ? counts.below : counts.above;
    const double low_real = real(reversed ? range.high : range.low);
    const double high_real = real(reversed ? range.low : range.high);

    tally.voxels += voxels;
    tally.rounded += counts.rounded;
    if (counts.rounded > 0) {
        tally.steps.Note(std::fabs(format.slope));
        tally.largest_rounding = std::max(tally.largest_rounding, counts.largest_rounding);
    }
    tally.clipped_low += below_real;
    if (below_real > 0) tally.low_limits.Note(low_real);
    tally.clipped_high += above_real;
    if (above_real > 0) tally.high_limits.Note(high_real);
    tally.not_a_number += counts.not_a_number;
    if (counts.not_a_number > 0) tally.not_a_number_stored.Note(real(StoredSample(NAN, format)));
    tally.infinite += counts.plus_infinite + counts.minus_infinite;
    if (counts.plus_infinite > 0) tally.infinite_stored.Note(real(StoredSample(INFINITY, format)));
    if (counts.minus_infinite > 0) tally.infinite_stored.Note(real(StoredSample(-INFINITY, format)));
}

}  // namespace qv::convert
