// What the encoder's row kernels need to know about a template's format,
// worked out once per row. Internal to src/convert/pixel_encode*.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/pixel_encode.h"

namespace qv::convert {

struct EncodePlan {
    double slope = 1.0, intercept = 0.0;
    double low = 0.0, high = 65535.0;  // the stored range, clamped to
    bool is_signed = false;
    bool little_endian = true;
    // With a slope of 1 and an integer intercept within reach, an integer value
    // v is stored as v - intercept, saturated: the formula's result exactly.
    bool integer_path = false;
    int32_t integer_intercept = 0;
    // A slope or intercept that is infinite or not a number, or a slope of 0:
    // every value goes through StoredSample.
    bool scalar_only = false;
    const SampleFormat* format = nullptr;
};

EncodePlan PlanFor(const SampleFormat& format);

#if defined(__x86_64__)
// Encodes count values; the kernels leave the last count % 8 (or % 16) values
// to StoredSample, so each sample is the same whichever kernel runs.
void EncodeFloatsSse2(const float* values, size_t count, const EncodePlan& plan, uint8_t* out);
void EncodeFloatsAvx2(const float* values, size_t count, const EncodePlan& plan, uint8_t* out);
// Stored voxels with a unit slope and an offset, added and clamped to the
// stored range sixteen at a time where saturating 16-bit arithmetic gives that
// exactly; returns how many voxels it encoded (a multiple of 16, 0 when it
// cannot take them).
template <typename Raw>
size_t EncodeUnitSlopeAvx2(const Raw* raw, size_t count, int32_t offset, const EncodePlan& plan,
                           uint8_t* out);
#endif

}  // namespace qv::convert
