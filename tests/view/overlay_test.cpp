#include "view/overlay.h"

#include <gtest/gtest.h>

namespace qv::view {
namespace {

// A 2 x 2 slice on a 4 x 4 view: each voxel covers 2 x 2 view pixels; the
// colour takes half of each covered pixel, rounded up, layer over layer.
TEST(Overlay, CoveredPixelsTakeHalfTheLayersColour) {
    const uint8_t grey[16] = {10, 10, 20, 20, 10, 10, 20, 20, 30, 30, 40, 40, 30, 30, 40, 40};
    std::vector<uint8_t> rgb = GreyToRgb(grey, 4, 4);
    const uint8_t red_mask[4] = {1, 0, 0, 1};
    const uint8_t blue_mask[4] = {0, 0, 0, 1};
    BlendOverlay({{red_mask, {255, 0, 0}}, {blue_mask, {0, 0, 255}}}, 2, 2, 4, 4, rgb.data());
    auto at = [&](int x, int y) {
        const size_t i = (static_cast<size_t>(y) * 4 + x) * 3;
        return std::array<int, 3>{rgb[i], rgb[i + 1], rgb[i + 2]};
    };
    EXPECT_EQ(at(0, 0), (std::array<int, 3>{133, 5, 5}));  // (10 + 255 + 1) / 2, (10 + 0 + 1) / 2
    EXPECT_EQ(at(1, 1), (std::array<int, 3>{133, 5, 5}));
    EXPECT_EQ(at(2, 0), (std::array<int, 3>{20, 20, 20}));  // not covered
    EXPECT_EQ(at(0, 3), (std::array<int, 3>{30, 30, 30}));
    // Red, then blue over it: ((40 + 255 + 1) / 2 = 148, 20, 20), then (74, 10, 138).
    EXPECT_EQ(at(3, 3), (std::array<int, 3>{74, 10, 138}));
    EXPECT_EQ(at(2, 2), (std::array<int, 3>{74, 10, 138}));
}

TEST(Overlay, NoLayersOrNoSliceLeaveThePictureAsItWas) {
    const uint8_t grey[4] = {1, 2, 3, 4};
    std::vector<uint8_t> rgb = GreyToRgb(grey, 2, 2);
    const std::vector<uint8_t> before = rgb;
    BlendOverlay({}, 2, 2, 2, 2, rgb.data());
    const uint8_t mask[4] = {1, 1, 1, 1};
    BlendOverlay({{mask, {9, 9, 9}}}, 0, 2, 2, 2, rgb.data());
    BlendOverlay({{nullptr, {9, 9, 9}}}, 2, 2, 2, 2, rgb.data());
    EXPECT_EQ(rgb, before);
}

}  // namespace
}  // namespace qv::view
