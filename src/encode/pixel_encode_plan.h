// What the encoder's row kernels need to know about a template's format,
// worked out once per row, and what they count. Internal to
// src/convert/pixel_encode*.cpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "encode/pixel_encode.h"

namespace qv::convert {

struct EncodePlan {
    double slope = 1.0, intercept = 0.0;
    double low = 0.0, high = 65535.0;  // the stored range, clamped to
    bool is_signed = false;
    bool little_endian = true;
    // The stored range is narrower than the 16 bits' (Bits Stored below 16).
    bool narrow = false;
    // With a slope of 1 and an integer intercept within reach, an integer value
    // v is stored as v - intercept, saturated: the formula's result exactly.
    bool integer_path = false;
    int32_t integer_intercept = 0;
    // On the integer path, a value lies beyond the range exactly when it lies
    // beyond low + intercept or high + intercept, compared as floats. Not so
    // when one of those is 0 and the intercept is not: a value a float's step
    // from 0 is then taken into the range by the double subtraction.
    bool whole_limits = false;
    // A value from inner_low to inner_high (floats) lies within the range
    // however the double-precision steps round: the range's ends as values,
    // brought in by far more than those steps' rounding.
    float inner_low = 0, inner_high = -1;
    // The rescale as a NIfTI file's 32-bit fields hold it (see StoredExactly),
    // and whether it differs from the rescale: only then is a value that the
    // rescale does not give back read a second time.
    double float_slope = 1.0, float_intercept = 0.0;
    bool float_rescale_differs = false;
    // What RowReachOf needs, worked out once: the fields' difference over
    // the stored range; for values up to v in magnitude, (v + [0]) x [1] + [2];
    // twice the step.
    double fields_apart_over_range = 0;
    double fields_apart_per_value[3] = {};
    double slack_beyond_values = 0;
    // Every sample's real value is a float (slope 0.5, say): the difference
    // of a value and a real value is then had in float arithmetic, rounded
    // once as the double difference rounded to float is.
    bool reals_are_floats = false;
    // A slope or intercept that is infinite or not a number, or a slope of 0:
    // every value goes through StoredSample.
    bool scalar_only = false;
    const SampleFormat* format = nullptr;
};

EncodePlan PlanFor(const SampleFormat& format);

// What became of the values of a row, in stored terms: below and above count
// the values beyond the stored range's low and high end (for a negative slope
// the high real values are the low stored ones). The exact ones are the rest.
struct EncodeCounts {
    uint64_t rounded = 0, below = 0, above = 0;
    uint64_t not_a_number = 0, plus_infinite = 0, minus_infinite = 0;
    // Over the rounded values: |real value - value| in double, rounded to float.
    double largest_rounding = 0;

    void Add(const EncodeCounts& other);
};

// A rescale number as a 32-bit NIfTI field holds it; one beyond the float
// range stays as it is (no such field holds it).
double AsFloatField(double number);

// What the float lanes of a row whose values are up to largest in magnitude
// may tell without working in double (see pixel_encode_x86.cpp): how far, at
// most, the difference of a value and its sample's real value rounded to
// float, in float, lies from their difference in double rounded to float
// (slack); and how large, at most, that float difference is for a value that
// is its sample's value with the float fields (fields). Infinite when largest
// is not finite. Generous: they only spare work.
struct RowReach {
    float slack, fields;
};
inline RowReach RowReachOf(const EncodePlan& plan, float largest) {
    constexpr float kInf = __builtin_inff();
    if (!(largest < kInf)) return {kInf, kInf};
    const auto as_float = [](double reach) { return reach < 1e38 ? static_cast<float>(reach) : kInf; };
    // How far a value that is its sample's value with the float fields lies,
    // in double, from the sample's real value: the fields' difference over
    // the samples the row's values take, and the float rounding of the value.
    const double fields_apart =
        std::min(plan.fields_apart_over_range,
                 (largest + plan.fields_apart_per_value[0]) * plan.fields_apart_per_value[1] +
                     plan.fields_apart_per_value[2]);
    const double fields = (fields_apart + largest * 0x1p-24 + 0x1p-149) * (1 + 0x1p-16);
    // The float difference is off by the float roundings of the real value,
    // of the difference and of the double difference: each under half a
    // float's step of what it rounds, a quarter of this.
    const double slack = (largest + plan.slack_beyond_values + 2 * fields) * 0x1p-22 + 0x1p-146;
    return {as_float(slack), as_float((fields + slack) * (1 + 0x1p-16))};
}

// The definition of the counts: one value, whose stored sample is stored.
void TallyValue(float value, int32_t stored, const SampleFormat& format, EncodeCounts& counts);
// The same for count values, their stored samples worked out again.
void TallyValues(const float* values, size_t count, const SampleFormat& format, EncodeCounts& counts);
// The scalar encoder, counting when counts is given.
void EncodeRowReference(const float* values, size_t count, const SampleFormat& format, uint8_t* out,
                        EncodeCounts* counts);
// Adds the counts of voxels values encoded in one format to a tally, in real units.
void FoldCounts(const EncodeCounts& counts, uint64_t voxels, const SampleFormat& format, ValueTally& tally);

#if defined(__x86_64__)
// Encodes count values; the kernels leave the last count % 8 (or % 16) values
// to StoredSample, so each sample is the same whichever kernel runs. With
// counts, each block of values that holds any value beyond the stored range or
// not a number is counted by TallyValues; the others in the vector registers.
void EncodeFloatsSse2(const float* values, size_t count, const EncodePlan& plan, uint8_t* out,
                      EncodeCounts* counts);
void EncodeFloatsAvx2(const float* values, size_t count, const EncodePlan& plan, uint8_t* out,
                      EncodeCounts* counts);
// Stored voxels with a unit slope and an offset, added and clamped to the
// stored range sixteen at a time where saturating 16-bit arithmetic gives that
// exactly; returns how many voxels it encoded (a multiple of 16, 0 when it
// cannot take them). With counts, counts the clipped ones.
template <typename Raw>
size_t EncodeUnitSlopeAvx2(const Raw* raw, size_t count, int32_t offset, const EncodePlan& plan, uint8_t* out,
                           EncodeCounts* counts);
#endif

}  // namespace qv::convert
