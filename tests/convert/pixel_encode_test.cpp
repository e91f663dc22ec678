// The fast encoder against the scalar one, over every 16-bit input, for a table
// of template formats (Bits Stored 16, 12 and 8), on both vector units: the
// same samples and the same account of what became of the values.
#include "encode/pixel_encode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "nifti/nifti_convert.h"
#include "nifti/nifti_header.h"
#include "tally_expect.h"

namespace qv::convert {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Rescale slope and intercept pairs: integer ones (the integer path), and
// fractional, tiny, huge, negative and broken ones (the double path); some
// that a float holds, some that it does not (PET and MR texts read in double).
const std::pair<double, double> kRescales[] = {
    {1, 0},    {1, -1024}, {1, 1024},           {1, -32768}, {1, 1 << 20},   {1, 1e7},   {1, -0.5},
    {1, 0.1f}, {2, -1024}, {0.5, 10},           {0.1f, 0},   {2.5, -3.25},   {1e-3f, 0}, {1e6, 0},
    {-1, 0},   {3, 7},     {0.0117647f, 0.25f}, {1, kInf},   {kInf, 0},      {1, kNaN},  {0.001, -5},
    {1, 0.1},  {0.1, 0},   {2.442, -10.5},      {0.1, -0.3}, {-0.0117647, 0}};

// The rescales of templates with fewer bits stored: CT and MR ones, and
// offsets that put the narrower range's ends where the 16-bit lanes saturate.
const std::pair<double, double> kNarrowRescales[] = {
    {1, 0},    {1, -1024}, {1, 1024}, {1, -32768}, {2.442f, 0}, {2.442, 0},
    {0.5, 10}, {1, -0.5},  {-1, 0},   {1, 65535},  {1, 2048},   {1, -4095},  // a range end at the value 0
};

std::string Name(const SampleFormat& f) {
    return "slope " + std::to_string(f.slope) + ", intercept " + std::to_string(f.intercept) +
           (f.is_signed ? ", signed" : ", unsigned") + (f.little_endian ? ", little" : ", big") + ", " +
           std::to_string(f.bits_stored) + " bits";
}

std::vector<SampleFormat> Formats() {
    std::vector<SampleFormat> formats;
    for (const auto& [slope, intercept] : kRescales)
        for (bool is_signed : {false, true})
            for (bool little : {true, false}) formats.push_back({slope, intercept, is_signed, little});
    for (const auto& [slope, intercept] : kNarrowRescales)
        for (int bits : {12, 8})
            for (bool is_signed : {false, true})
                formats.push_back({slope, intercept, is_signed, bits == 12, bits});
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
    // Long runs within the narrower ranges, where whole blocks are counted in
    // registers: fractions, and the real values of an MR rescale's samples
    // (in double, and with the slope as a float holds it) with some a float's
    // step off.
    std::uniform_real_distribution<float> inside(-2100.0f, 4200.0f);
    for (int i = 0; i < 50000; ++i) values.push_back(inside(random));
    for (int32_t q = -2048; q <= 4096; ++q) {
        const auto real = static_cast<float>(q * (q % 2 == 0 ? 2.442 : double{2.442f}));
        values.push_back(q % 3 == 0 ? std::nextafter(real, kInf) : real);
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
            ValueTally expected_tally, got_tally;
            std::vector<uint8_t> scratch(2 * count);
            EncodeRowReference(inputs.data() + start, count, format, scratch.data(), &expected_tally);
            EncodeRow(inputs.data() + start, count, format, got.data() + 2 * start, &got_tally);
            ExpectSameTally(got_tally, expected_tally);
            if (HasFailure()) return;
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
        // Short rows over the runs within the narrower ranges, where one row's
        // largest rounding is not hidden by another's.
        constexpr size_t kShortRow = 40;
        for (size_t first = inputs.size() - 12000; first + kShortRow <= inputs.size(); first += kShortRow) {
            ValueTally expected_tally, got_tally;
            EncodeRowReference(inputs.data() + first, kShortRow, format, expected.data(), &expected_tally);
            EncodeRow(inputs.data() + first, kShortRow, format, got.data(), &got_tally);
            ExpectSameTally(got_tally, expected_tally);
            if (HasFailure()) {
                ADD_FAILURE() << "the row of " << kShortRow << " from value " << first;
                return;
            }
        }
    }
    EXPECT_GT(integer_formats, 0);
}

// Each format's own neighbourhood: its samples' real values read in double
// and with the rescale in float fields, a float's step either side of them,
// halfway between them and fractions, shuffled, so that the counting in
// registers meets lanes exact by either reading, lanes that raise the
// largest rounding late in a row and lanes that cannot: the same samples and
// account as the scalar encoder, over short rows and long ones.
TEST_P(PixelEncode, EachFormatsOwnValuesMatchTheScalarEncoder) {
    for (const SampleFormat& format : Formats()) {
        if (!std::isfinite(format.slope) || !std::isfinite(format.intercept) || format.slope == 0) continue;
        SCOPED_TRACE(Name(format));
        const StoredRange range = StoredRangeOf(format);
        const double fields_slope = static_cast<float>(format.slope);
        const double fields_intercept = static_cast<float>(format.intercept);
        std::mt19937 random(5);
        std::uniform_real_distribution<double> fraction(0, 1);
        std::vector<float> values;
        const int32_t step = std::max(1, (range.high - range.low) / 6000);
        for (int32_t q = range.low; q <= range.high; q += step) {
            const auto real = static_cast<float>(q * format.slope + format.intercept);
            values.insert(
                values.end(),
                {real, static_cast<float>(q * fields_slope + fields_intercept), std::nextafter(real, kInf),
                 std::nextafter(real, -kInf), static_cast<float>((q + 0.5) * format.slope + format.intercept),
                 static_cast<float>((q + fraction(random)) * format.slope + format.intercept)});
        }
        std::shuffle(values.begin(), values.end(), random);
        std::vector<uint8_t> expected(2 * values.size()), got(2 * values.size());
        for (const size_t row : {size_t{40}, size_t{517}, values.size()}) {
            for (size_t first = 0; first < values.size(); first += row) {
                const size_t count = std::min(row, values.size() - first);
                ValueTally expected_tally, got_tally;
                EncodeRowReference(values.data() + first, count, format, expected.data(), &expected_tally);
                EncodeRow(values.data() + first, count, format, got.data(), &got_tally);
                ExpectSameTally(got_tally, expected_tally);
                EXPECT_TRUE(std::equal(got.begin(), got.begin() + 2 * static_cast<ptrdiff_t>(count),
                                       expected.begin()));
                if (HasFailure()) {
                    ADD_FAILURE() << "the row of " << count << " from value " << first;
                    return;
                }
            }
        }
    }
}

// Raw voxels as the loader would scale them into the volume, then the scalar encoder.
template <typename Raw>
std::vector<uint8_t> ReferenceOfRaw(const std::vector<Raw>& raw, const VoxelScaling& scaling,
                                    const SampleFormat& format, ValueTally* tally) {
    const int16_t datatype = std::is_signed_v<Raw> ? kNiftiInt16 : kNiftiUInt16;
    std::vector<float> values(raw.size());
    NiftiConverterFor(datatype, false)(reinterpret_cast<const uint8_t*>(raw.data()), values.data(),
                                       raw.size(), scaling.slope, scaling.intercept);
    NiftiConversionDone();
    std::vector<uint8_t> out(2 * raw.size());
    EncodeRowReference(values.data(), values.size(), format, out.data(), tally);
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
            ValueTally got_tally, expected_tally;
            EncodeRow(raw.data(), raw.size(), scaling, format, got.data(), &got_tally);
            const std::vector<uint8_t> expected = ReferenceOfRaw(raw, scaling, format, &expected_tally);
            ExpectSameTally(got_tally, expected_tally);
            if (::testing::Test::HasFailure()) return;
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

// A series read back as readers read it (each sample's real value, worked out
// in double precision and rounded to float), or as a NIfTI file holds it
// (the stored integers with the rescale in 32-bit fields as their scaling,
// as dcm2niix writes it, or the floats of those products), comes back as the
// same samples, every one counted as stored exactly.
TEST_P(PixelEncode, EverySamplesOwnRealValueIsStoredExactly) {
    for (const SampleFormat& format : Formats()) {
        if (!std::isfinite(format.slope) || !std::isfinite(format.intercept) || format.slope == 0) continue;
        const StoredRange range = StoredRangeOf(format);
        std::vector<int32_t> samples;
        for (int32_t q = range.low; q <= range.high; ++q) samples.push_back(q);
        const VoxelScaling in_float_fields{static_cast<float>(format.slope),
                                           static_cast<float>(format.intercept)};
        for (const VoxelScaling& reading : {VoxelScaling{format.slope, format.intercept}, in_float_fields}) {
            SCOPED_TRACE(Name(format) + (&reading == &in_float_fields ? ", read in float fields" : ""));
            std::vector<float> reals;
            for (const int32_t q : samples)
                reals.push_back(static_cast<float>(q * reading.slope + reading.intercept));
            std::vector<uint8_t> out(2 * reals.size());
            ValueTally tally;
            EncodeRow(reals.data(), reals.size(), format, out.data(), &tally);
            EXPECT_EQ(tally.voxels, reals.size());
            EXPECT_EQ(tally.Exact(), reals.size()) << ValuesLine(tally);
            std::vector<int32_t> stored;
            for (size_t i = 0; i < reals.size(); ++i) {
                const int lo = format.little_endian ? 0 : 1;
                const auto bits = static_cast<uint16_t>(out[2 * i + lo] | out[2 * i + 1 - lo] << 8);
                stored.push_back(format.is_signed ? static_cast<int16_t>(bits) : bits);
            }
            EXPECT_EQ(stored, samples);

            // The stored integers themselves, where they fit a 16-bit voxel, with the reading as scaling.
            auto expect_raw_stored_alike = [&](const auto& raw) {
                ValueTally raw_tally;
                std::vector<uint8_t> raw_out(2 * raw.size());
                EncodeRow(raw.data(), raw.size(), reading, format, raw_out.data(), &raw_tally);
                EXPECT_EQ(raw_tally.Exact(), raw.size()) << ValuesLine(raw_tally);
                EXPECT_EQ(raw_out, out);
            };
            if (format.is_signed && format.bits_stored < 16)
                expect_raw_stored_alike(std::vector<int16_t>(samples.begin(), samples.end()));
            if (!format.is_signed)
                expect_raw_stored_alike(std::vector<uint16_t>(samples.begin(), samples.end()));
            if (HasFailure()) return;
        }
    }
}

// What becomes of the values that a template cannot hold, sample by sample
// and in the memo's line: each case once, then repeated so that the vector
// blocks take it, with the same counts multiplied.
TEST_P(PixelEncode, ValuesATemplateCannotHoldAreAccountedFor) {
    const SampleFormat ct{1, -1024, false, true, 12};
    const SampleFormat mr{2.442f, 0, false, true, 12};
    // Rescales as their texts give them, in double: a float holds neither slope.
    const SampleFormat pet{0.001, -5, false, true, 16}, mr_text{2.442, -10.5, false, true, 16};
    const struct {
        const char* name;
        SampleFormat format;
        std::vector<float> values;
        std::vector<int32_t> stored;
        std::string line;
        bool alarming;
    } cases[] = {
        {"a CT's own values",
         ct,
         {-1024, 0, 3071},
         {0, 1024, 4095},
         "Values: all 3 voxels stored exactly",
         false},
        {"a probability map into a CT",
         ct,
         {0, 0.25f, 0.5f, 0.75f, 1},
         {1024, 1024, 1024, 1025, 1025},
         "Values: 5 voxels: 2 stored exactly, 3 rounded to the step of 1 (at most 0.5)",
         false},
        {"a probability map into an MR",
         mr,
         {0, 0.25f, 0.5f, 1},
         {0, 0, 0, 0},
         "Values: 4 voxels: 1 stored exactly, 3 rounded to the step of 2.442 (at most 1)",
         false},
        {"labels into an MR: 1 becomes 0",
         mr,
         {0, 1, 2},
         {0, 0, 1},
         "Values: 3 voxels: 1 stored exactly, 2 rounded to the step of 2.442 (at most 1)",
         false},
        {"a step rounded by half of it",
         mr,
         {1.221f, 2.442f},
         {0, 1},
         "Values: 2 voxels: 1 stored exactly, 1 rounded to the step of 2.442 (at most 1.221)",
         false},
        {"negative values into an unsigned template",
         SampleFormat{1, 0, false, true, 16},
         {-5, -0.5f, 3},
         {0, 0, 3},
         "Values: 3 voxels: 1 stored exactly, 2 clipped below 0",
         true},
        {"beyond 12 bits: 4000 HU and -2000 HU",
         ct,
         {4000, -2000, 0},
         {4095, 0, 1024},
         "Values: 3 voxels: 1 stored exactly, 1 clipped below -1024 and 1 above 3071",
         true},
        {"signed 12 bits",
         SampleFormat{1, 0, true, false, 12},
         {-3000, 2047, 2047.5f},
         {-2048, 2047, 2047},
         "Values: 3 voxels: 1 stored exactly, 1 clipped below -2048 and 1 above 2047",
         true},
        {"infinities take the range's ends",
         ct,
         {kInf, 100, -kInf},
         {4095, 1124, 0},
         "Values: 3 voxels: 1 stored exactly, 2 infinite (stored as -1024 and 3071)",
         true},
        {"not a number counts as 0",
         ct,
         {kNaN, 7},
         {1024, 1031},
         "Values: 2 voxels: 1 stored exactly, 1 not a number (stored as 0)",
         true},
        {"a PET template stores 0 and 1 exactly",
         pet,
         {0, 1, 0.0004f},
         {5000, 6000, 5000},
         "Values: 3 voxels: 2 stored exactly, 1 rounded to the step of 0.001 (at most 0.0004)",
         false},
        {"the nearer of two samples, by the rescale in double",
         mr_text,
         {80007.734375f, 80006.514f},
         {32767, 32767},
         "Values: 2 voxels: 1 stored exactly, 1 rounded to the step of 2.442 (at most 1.220375)",
         false},
        {"not a number into a PET template is stored as 0",
         pet,
         {kNaN},
         {5000},
         "Values: 1 voxel: 0 stored exactly, 1 not a number (stored as 0)",
         true},
        {"a sample whose value is 0 by its texts, not by double arithmetic",
         SampleFormat{0.1, -0.3, false, true, 16},
         {kNaN, 0.3f},
         {3, 6},
         "Values: 2 voxels: 1 stored exactly, 1 not a number (stored as 0)",
         true},
        {"a negative slope turns the ends over",
         SampleFormat{-1, 0, false, true, 16},
         {5, -70000, -3},
         {0, 65535, 3},
         "Values: 3 voxels: 1 stored exactly, 1 clipped below -65535 and 1 above 0",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ValueTally once;
        std::vector<uint8_t> out(2 * c.values.size());
        EncodeRow(c.values.data(), c.values.size(), c.format, out.data(), &once);
        std::vector<int32_t> stored;
        for (size_t i = 0; i < c.values.size(); ++i) {
            const int lo = c.format.little_endian ? 0 : 1;
            const auto bits = static_cast<uint16_t>(out[2 * i + lo] | out[2 * i + 1 - lo] << 8);
            stored.push_back(c.format.is_signed ? static_cast<int16_t>(bits) : bits);
        }
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(ValuesLine(once), c.line);
        EXPECT_EQ(once.Alarming(), c.alarming);

        constexpr uint64_t kTimes = 37;
        std::vector<float> repeated;
        for (uint64_t k = 0; k < kTimes; ++k)
            repeated.insert(repeated.end(), c.values.begin(), c.values.end());
        ValueTally many;
        std::vector<uint8_t> many_out(2 * repeated.size());
        EncodeRow(repeated.data(), repeated.size(), c.format, many_out.data(), &many);
        EXPECT_EQ(many.voxels, kTimes * once.voxels);
        EXPECT_EQ(many.Exact(), kTimes * once.Exact());
        EXPECT_EQ(many.rounded, kTimes * once.rounded);
        EXPECT_EQ(many.clipped_low, kTimes * once.clipped_low);
        EXPECT_EQ(many.clipped_high, kTimes * once.clipped_high);
        EXPECT_EQ(many.not_a_number, kTimes * once.not_a_number);
        EXPECT_EQ(many.infinite, kTimes * once.infinite);
        EXPECT_EQ(many.largest_rounding, once.largest_rounding);
    }
}

INSTANTIATE_TEST_SUITE_P(VectorUnits, PixelEncode, ::testing::Values(false, true),
                         [](const auto& unit) { return unit.param ? "Wide" : "Baseline"; });

TEST(StoredRange, BitsStoredAndSignednessSetTheRange) {
    const struct {
        int bits;
        bool is_signed;
        StoredRange range;
    } cases[] = {
        {16, false, {0, 65535}},   {16, true, {-32768, 32767}}, {12, false, {0, 4095}},
        {12, true, {-2048, 2047}}, {8, false, {0, 255}},        {8, true, {-128, 127}},
        {7, false, {0, 127}},      {6, true, {-32, 31}},        {1, false, {0, 1}},
        {0, false, {0, 65535}},    {17, true, {-32768, 32767}},
    };
    for (const auto& c : cases) {
        const StoredRange range = StoredRangeOf(SampleFormat{1, 0, c.is_signed, true, c.bits});
        EXPECT_EQ(range.low, c.range.low) << c.bits << (c.is_signed ? " signed" : " unsigned");
        EXPECT_EQ(range.high, c.range.high) << c.bits << (c.is_signed ? " signed" : " unsigned");
    }
}

// Slices of templates with different rescales: the line gives the span of
// steps and limits, and the save learns the first slice not stored exactly.
TEST(ValueTally, SlicesOfDifferentTemplatesAddUp) {
    ValueTally series;
    const float exact[] = {-1024, 0};
    const float rounded[] = {1.3f, 0.2f};
    const float clipped[] = {5000, -3000};
    const SampleFormat ct{1, -1024, false, true, 12}, mr{2.442f, 0, false, true, 12};
    const SampleFormat ct_shifted{1, -1000, false, true, 12};
    std::vector<uint8_t> out(4);
    struct Slice {
        const float* values;
        const SampleFormat* format;
    };
    const Slice slices[] = {
        {exact, &ct}, {rounded, &ct}, {rounded, &mr}, {clipped, &ct}, {clipped, &ct_shifted}};
    for (int32_t s = 0; s < 5; ++s) {
        ValueTally slice;
        EncodeRow(slices[s].values, 2, *slices[s].format, out.data(), &slice);
        series.Add(slice, s);
    }
    EXPECT_EQ(series.voxels, 10u);
    EXPECT_EQ(series.first_inexact_slice, 1);
    EXPECT_EQ(ValuesLine(series),
              "Values: 10 voxels: 2 stored exactly, 4 rounded to the steps of 1 to 2.442 (at most 1.142), "
              "2 clipped below -1024 to -1000 and 2 above 3071 to 3095");
    EXPECT_EQ(InexactText(series).rfind("4 rounded", 0), 0u);
}

TEST(ValueTally, RealValuesReadBackAsTheirFloat) {
    EXPECT_EQ(RealText(2.442f), "2.442");
    EXPECT_EQ(RealText(0.5 * double{2.442f}), "1.221");
    EXPECT_EQ(RealText(4095 * double{2.442f}), "9999.989");
    EXPECT_EQ(RealText(-1024), "-1024");
    EXPECT_EQ(RealText(160038.5), "160038.5");
    EXPECT_EQ(RealText(0.0004), "0.0004");
    EXPECT_EQ(RealText(0.00001), "1e-05");
    EXPECT_EQ(RealText(0), "0");
    EXPECT_EQ(RealText(3e20), "3e+20");
}

}  // namespace
}  // namespace qv::convert
