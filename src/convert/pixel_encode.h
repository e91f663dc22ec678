// Turning slice values back into a template's stored 16-bit samples.
#pragma once

#include <cstdint>

namespace qv::convert {

// How a template stores its samples.
struct SampleFormat {
    double slope = 1.0;      // Rescale Slope (never 0)
    double intercept = 0.0;  // Rescale Intercept
    bool is_signed = false;  // Pixel Representation 1
    bool little_endian = true;
};

// The stored sample of value v: (v - intercept) / slope rounded to the nearest
// integer (halves to even) and clamped to 0 ... 65535, or -32768 ... 32767 for
// signed samples. A value that is not a number counts as 0.
int32_t StoredSample(double v, const SampleFormat& format);

// Encodes rows x columns samples from a slice of matrix_x columns, starting at
// row pad_rows and column pad_cols, into out (2 x rows x columns bytes) in the
// format's byte order.
void EncodeSamples(const float* slice, int32_t matrix_x, int32_t pad_rows, int32_t pad_cols, int32_t rows,
                   int32_t columns, const SampleFormat& format, uint8_t* out);

}  // namespace qv::convert
