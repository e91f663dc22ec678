// The fast encoder against the scalar one, over every 16-bit input, for a table
// of template formats, on both vector units.
#include "convert/pixel_encode.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "nifti/nifti_convert.h"
#include "nifti/nifti_header.h"

namespace qv::convert {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Rescale slope and intercept pairs: integer ones (the integer path), and
// fractional, tiny, huge, negative and broken ones (the double path).
const std::pair<double, double> kRescales[] = {
    {1, 0},    {1, -1024}, {1, 1024},           {1, -32768}, {1, 1 << 20}, {1, 1e7},   {1, -0.5},
    {1, 0.1f}, {2, -1024}, {0.5, 10},           {0.1f, 0},   {2.5, -3.25}, {1e-3f, 0}, {1e6, 0},
    {-1, 0},   {3, 7},     {0.0117647f, 0.25f}, {1, kInf},   {kInf, 0},    {1, kNaN},
};

std::string Name(const SampleFormat& f) {
    return "slope " + std::to_string(f.slope) + ", intercept " + std::to_string(f.intercept) +
           (f.is_signed ? ", signed" : ", unsigned") + (f.little_endian ? ", little" : ", big");
}

std::vector<SampleFormat> Formats() {
    std::vector<SampleFormat> formats;
    for (const auto& [slope, intercept] : kRescales)
        for (bool is_signed : {false, true})
            for (bool little : {true, false}) formats.push_back({slope, intercept, is_signed, little});
    return formats;
}

// Every 16-bit integer as a value; every 16-bit pattern as the top half of a
// float (all exponents: NaN, infinities, subnormals, fractions, far out of
// range); halves and their neighbours; and random floats.
std::vector<float> Inputs() {
    std::vector<float> values;
    for (int32_t v = -32768; v <= 65535; ++v) values.push_back(static_cast<float>(v));
    for (uint32_t bits = 0; bits < 65536; ++bits) values.push_back(std::bit_cast<float>(bits << 16));
    for (int32_t k = -33000; k <= 66000; k += 7) {
        const float half = static_cast<float>(k) + 0.5f;
        values.insert(values.end(), {half, std::nextafter(half, kInf), std::nextafter(half, -kInf)});
    }
    values.insert(values.end(), {kNaN, -kNaN, kInf, -kInf, std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::lowest(), 16777216.0f, 16777218.0f, -16777216.0f,
                                 2147483648.0f, -2147483648.0f, -0.0f});
    std::mt19937 random(11);
    std::uniform_real_distribution<float> near(-70000.0f, 70000.0f);
    for (int i = 0; i < 100000; ++i) {
        values.push_back(std::bit_cast<float>(static_cast<uint32_t>(random())));
        values.push_back(near(random));
    }
    return values;
}

class PixelEncode : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!UseWideVectors(GetParam())) GTEST_SKIP() << "this processor has no AVX2";
    }
    void TearDown() override { UseWideVectors(true); }
};

TEST_P(PixelEncode, FloatValuesMatchTheScalarEncoder) {
    const std::vector<float> inputs = Inputs();
    int integer_formats = 0;
    for (const SampleFormat& format : Formats()) {
        SCOPED_TRACE(Name(format));
        integer_formats += HasIntegerPath(format);
        std::vector<uint8_t> expected(2 * inputs.size()), got(2 * inputs.size(), 0xAB);
        EncodeRowReference(inputs.data(), inputs.size(), format, expected.data());
        // Rows starting and ending anywhere within a block of eight.
        for (size_t start : {0, 1, 5}) {
            const size_t count = inputs.size() - start - 3 * start;
            EncodeRow(inputs.data() + start, count, format, got.data() + 2 * start);
            for (size_t i = start; i < start + count; ++i) {
                if (got[2 * i] != expected[2 * i] || got[2 * i + 1] != expected[2 * i + 1]) {
                    ADD_FAILURE() << "value " << inputs[i] << " (bits " << std::bit_cast<uint32_t>(inputs[i])
                                  << ") gives " << int(got[2 * i]) << " " << int(got[2 * i + 1])
                                  << " instead of " << int(expected[2 * i]) << " "
                                  << int(expected[2 * i + 1]);
                    return;
                }
            }
        }
    }
    EXPECT_GT(integer_formats, 0);
}

// Raw voxels as the loader would scale them into the volume, then the scalar encoder.
template <typename Raw>
std::vector<uint8_t> ReferenceOfRaw(const std::vector<Raw>& raw, const VoxelScaling& scaling,
                                    const SampleFormat& format) {
    const int16_t datatype = std::is_signed_v<Raw> ? kNiftiInt16 : kNiftiUInt16;
    std::vector<float> values(raw.size());
    NiftiConverterFor(datatype, false)(reinterpret_cast<const uint8_t*>(raw.data()), values.data(),
                                       raw.size(), scaling.slope, scaling.intercept);
    NiftiConversionDone();
    std::vector<uint8_t> out(2 * raw.size());
    EncodeRowReference(values.data(), values.size(), format, out.data());
    return out;
}

template <typename Raw>
void CheckEveryRawValue() {
    std::vector<Raw> raw;
    for (int32_t v = std::numeric_limits<Raw>::min(); v <= std::numeric_limits<Raw>::max(); ++v)
        raw.push_back(static_cast<Raw>(v));
    raw.push_back(7);  // a tail after the blocks of eight
    // Unit slopes with offsets at the edges of what 16-bit lanes hold, too.
    const VoxelScaling scalings[] = {
        {1, 0},      {1, -1024}, {2, 1024},    {-1, 0},    {256, 0},    {257, 0},     {1, 1e7},    {3, -8e6},
        {0.5, 0},    {1, 0.5},   {2.5, -1024}, {1, -2e6},  {-256, 3},   {1, 8388608}, {0, 5},      {1, 32767},
        {1, -32767}, {1, 32768}, {1, -32768},  {1, 65535}, {1, -65535}, {1, 65536},   {1, -65536}, {1, 1}};
    for (const SampleFormat& format : Formats()) {
        for (const VoxelScaling& scaling : scalings) {
            SCOPED_TRACE(Name(format) + "; voxel slope " + std::to_string(scaling.slope) + ", intercept " +
                         std::to_string(scaling.intercept));
            std::vector<uint8_t> got(2 * raw.size());
            EncodeRow(raw.data(), raw.size(), scaling, format, got.data());
            const std::vector<uint8_t> expected = ReferenceOfRaw(raw, scaling, format);
            for (size_t i = 0; i < raw.size(); ++i) {
                if (got[2 * i] != expected[2 * i] || got[2 * i + 1] != expected[2 * i + 1]) {
                    ADD_FAILURE() << "raw " << raw[i] << " gives " << int(got[2 * i]) << " "
                                  << int(got[2 * i + 1]) << " instead of " << int(expected[2 * i]) << " "
                                  << int(expected[2 * i + 1]);
                    return;
                }
            }
        }
    }
}

TEST_P(PixelEncode, RawVoxelsMatchLoadingThenEncoding) {
    CheckEveryRawValue<int16_t>();
    CheckEveryRawValue<uint16_t>();
}

INSTANTIATE_TEST_SUITE_P(VectorUnits, PixelEncode, ::testing::Values(false, true),
                         [](const auto& unit) { return unit.param ? "Wide" : "Baseline"; });

}  // namespace
}  // namespace qv::convert
