#include "view/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "view/reverse.h"

namespace qv::view {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct GreyCase {
    int32_t level, width;
    float value;
    int grey;
};

TEST(GreyLevel, WorkedWindowNumbers) {
    const GreyCase cases[] = {
        // Default window: level 20, width 40, so low = 0.
        {20, 40, 0.0f, 0},
        {20, 40, 10.0f, 64},
        {20, 40, 19.99f, 127},
        {20, 40, 20.0f, 128},
        {20, 40, 39.9f, 255},
        {20, 40, 40.0f, 255},  // 256 is limited to 255
        {20, 40, -0.1f, 0},    // -0.64 truncates to 0
        {20, 40, 1e30f, 255},
        {20, 40, kNaN, 0},
        {20, 40, std::numeric_limits<float>::infinity(), 255},
        {20, 40, -std::numeric_limits<float>::infinity(), 0},
        // Odd width: 41 div 2 = 20, low = 0.
        {20, 41, 20.5f, 128},
        {20, 41, 41.0f, 255},
        // Negative width: low = 20 - (-20) = 40, the ramp runs from white at 0 to black at 40.
        {20, -40, 40.0f, 0},
        {20, -40, 30.0f, 64},
        {20, -40, 0.0f, 255},
        {20, -40, 50.0f, 0},
        // Width -3: -3 div 2 = -1 (truncation toward zero), low = 21.
        {20, -3, 21.0f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "level " << c.level << " width " << c.width << " value " << c.value);
        EXPECT_EQ(GreyLevel(c.value, WindowLow(c.level, c.width), c.width), c.grey);
        // The fast routine gives the same level through a one-voxel slice.
        SliceImage one{&c.value, 1, 1};
        uint8_t out[4];
        RenderSlice(one, c.level, c.width, 2, 2, out);
        EXPECT_EQ(out[3], c.grey);
    }
}

// The voxel column each view column shows, read off a slice whose voxel
// values are their column numbers (window 0..256 maps value v to grey v).
std::vector<int> ColumnsShown(int32_t columns) {
    std::vector<float> slice(static_cast<size_t>(columns));
    for (int32_t x = 0; x < columns; ++x) slice[x] = static_cast<float>(x % 256);
    std::vector<uint8_t> out(512 * 512);
    RenderSlice({slice.data(), columns, 1}, 128, 256, 512, 512, out.data());
    return std::vector<int>(out.begin(), out.begin() + 512);
}

TEST(RenderSlice, SamplesNearestLowerVoxelWithSinglePrecisionScales) {
    const auto c256 = ColumnsShown(256);
    EXPECT_EQ(c256[0], 0);
    EXPECT_EQ(c256[1], 0);
    EXPECT_EQ(c256[510], 255);
    EXPECT_EQ(c256[511], 255);

    // 384 columns: the scale rounds just above 4/3, so a view column that falls
    // exactly on a voxel boundary shows the voxel before it.
    const auto c384 = ColumnsShown(384);
    EXPECT_EQ(c384[2], 1);
    EXPECT_EQ(c384[3], 2);
    EXPECT_EQ(c384[4], 2);
    EXPECT_EQ(c384[5], 3);
    int boundary_columns = 0;
    for (int c = 4; c <= 508; ++c) {
        if ((c * 384) % 512 != 0) continue;
        ++boundary_columns;
        EXPECT_EQ(c384[c], (c * 384 / 512 - 1) % 256) << "view column " << c;
    }
    EXPECT_EQ(boundary_columns, 127);

    for (int v : ColumnsShown(1)) EXPECT_EQ(v, 0);
    const auto c1024 = ColumnsShown(1024);
    for (int c = 0; c < 512; ++c) EXPECT_EQ(c1024[c], (2 * c) % 256);
}

TEST(RenderSlice, NothingToDrawGivesABlackView) {
    std::vector<uint8_t> out(512 * 512, 7);
    RenderSlice({}, 20, 40, 512, 512, out.data());
    for (uint8_t v : out) ASSERT_EQ(v, 0);
}

TEST(RenderSlice, WidthZeroGivesADefinedPicture) {
    const float values[] = {-1.0f, 20.0f, 21.0f, kNaN};
    std::vector<uint8_t> fast(4 * 4), reference(4 * 4);
    RenderSlice({values, 4, 1}, 20, 0, 4, 4, fast.data());
    RenderSliceReference({values, 4, 1}, 20, 0, 4, 4, reference.data());
    EXPECT_EQ(fast, reference);
    EXPECT_EQ((std::vector<uint8_t>(fast.begin(), fast.begin() + 4)), (std::vector<uint8_t>{0, 0, 255, 0}));
}

// The fast routine works out each view column's and row's voxel once and maps
// values through thresholds; it must give the formula's picture byte for byte.
TEST(RenderSlice, IdenticalToThePerPixelFormulaOnRandomVolumesAndWindows) {
    std::mt19937 random(12345);
    const int32_t sizes[] = {1,   2,   3,   7,   96,  160, 192, 224,  240,
                             255, 256, 320, 384, 511, 512, 513, 1000, 1024};
    std::uniform_int_distribution<int> pick_size(0, std::size(sizes) - 1);
    std::uniform_int_distribution<int32_t> level(-3000, 3000), width(-5000, 5000);
    std::uniform_real_distribution<float> value(-4000.0f, 4000.0f);
    for (int round = 0; round < 40; ++round) {
        const int32_t columns = sizes[pick_size(random)], rows = sizes[pick_size(random)];
        std::vector<float> slice(static_cast<size_t>(columns) * rows);
        const int32_t wl = level(random), ww = round == 3 ? 1 : width(random);
        for (auto& v : slice) v = value(random);
        if (round % 4 == 0) {
            // Values on this window's grey-step edges, where rounding decides.
            for (auto& v : slice) {
                const auto step = static_cast<float>(random() % 300);
                v = WindowLow(wl, ww) + static_cast<float>(ww) * step / 256.0f;
            }
            slice[0] = kNaN;
        }
        std::vector<uint8_t> fast(512 * 512), reference(512 * 512);
        RenderSlice({slice.data(), columns, rows}, wl, ww, 512, 512, fast.data());
        RenderSliceReference({slice.data(), columns, rows}, wl, ww, 512, 512, reference.data());
        ASSERT_EQ(fast, reference) << columns << " x " << rows << " level " << wl << " width " << ww;
    }
}

TEST(ReverseSlices, ReversesInPlaceAndTwiceRestoresEveryBit) {
    for (int32_t slices : {1, 2, 5, 12}) {
        std::vector<float> volume(static_cast<size_t>(3) * 2 * slices);
        for (size_t i = 0; i < volume.size(); ++i) volume[i] = static_cast<float>(i) * 0.1f;
        volume[0] = -0.0f;
        const auto original = volume;
        ReverseSlices(volume.data(), 3, 2, slices);
        for (int32_t k = 0; k < slices; ++k)
            for (int i = 0; i < 6; ++i) EXPECT_EQ(volume[k * 6 + i], original[(slices - 1 - k) * 6 + i]);
        ReverseSlices(volume.data(), 3, 2, slices);
        EXPECT_EQ(std::memcmp(volume.data(), original.data(), volume.size() * sizeof(float)), 0);
    }
}

}  // namespace
}  // namespace qv::view
