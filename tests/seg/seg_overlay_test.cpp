/*
 * Checks how the frames of a segmentation are laid over the slices of a series: frames are matched
 * to slices, the frames of one slice are merged into a mask per segment, and a segmentation of
 * another series or image size is refused. The tests share one hand-built object, so the expected
 * frame numbers, mask pixels and message texts can be worked out from its literals. Variants are
 * made on copies, which leaves the shared object as the reference within a test.
 */
#include "seg/seg_overlay.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qv::seg {
namespace {

Segmentation ThreeFrames() {
    Segmentation object;
    object.rows = 2;
    object.columns = 3;
    object.referenced_series = {"1.2.3"};
    object.segments = {{1, "A", {255, 0, 0}, true}, {2, "B", {0, 0, 255}, true}};
    object.frames = {{1, std::array<double, 3>{0, 0, 10}, "uid.2"},    // named: slice 2 whatever its position
                     {2, std::array<double, 3>{0, 0, 5.004}, ""},      // by position: slice 1
                     {1, std::array<double, 3>{0, 0, 7.5}, "uid.9"}};  // names no slice shown
    // 6 bits a frame: frame 0 covers pixel 0, frame 1 pixels 0 and 5, frame 2 all.
    object.pixels = {0b00000001 | 0b01000000, 0b11111000, 0b00000011};
    return object;
}

// The last slice has neither UID nor position. Frame 1 has an empty source UID too, and must not
// be paired with that slice because two empty strings are equal.
std::vector<ShownSlice> Slices() {
    return {{"uid.0", std::array<double, 3>{0, 0, 0}},
            {"uid.1", std::array<double, 3>{0, 0, 5}},
            {"uid.2", std::array<double, 3>{0, 0, 20}},
            {"", std::nullopt}};
}

TEST(SegOverlay, FramesGoToTheSliceTheyNameElseToTheOneAtTheirPlace) {
    const Segmentation object = ThreeFrames();
    const SliceFrames matched = MatchFrames(object, Slices());
    ASSERT_EQ(matched.frames.size(), 4u);
    EXPECT_EQ(matched.frames[0], std::vector<size_t>{});
    EXPECT_EQ(matched.frames[1], std::vector<size_t>{1});
    EXPECT_EQ(matched.frames[2], std::vector<size_t>{0});
    EXPECT_EQ(matched.unmatched, 1u);
    EXPECT_EQ(SegmentationLine(object, matched),
              "Segmentation: 2 segments, 3 frames (1 frame lies on no slice shown)");
    // Beyond the tolerance a position is another place.
    Segmentation moved = object;
    // At 5.004 the frame was accepted for the slice at 5; at 5.02 it is not, and together with
    // frame 2 that makes two unmatched.
    moved.frames[1].position = std::array<double, 3>{0, 0, 5.02};
    EXPECT_EQ(MatchFrames(moved, Slices()).unmatched, 2u);
    // A frame that names an image not shown stays off the slice at its place
    // (which may be another volume's image there); one that names none is placed.
    const SliceFrames elsewhere = MatchFrames(object, {{"uid.2", std::nullopt},
                                                       {"x", std::array<double, 3>{0, 0, 7.5}},
                                                       {"y", std::array<double, 3>{0, 0, 5}}});
    EXPECT_EQ(elsewhere.frames, (std::vector<std::vector<size_t>>{{0}, {}, {1}}));
    EXPECT_EQ(elsewhere.unmatched, 1u);
    Segmentation all_named = object;
    // The name decides although the frame lies at 7.5 and uid.0 at 0. With no frame left over, the
    // line loses its bracketed part.
    all_named.frames[2].source_sop_instance_uid = "uid.0";
    EXPECT_EQ(SegmentationLine(all_named, MatchFrames(all_named, Slices())),
              "Segmentation: 2 segments, 3 frames");
}

TEST(SegOverlay, MasksOfASliceOnePerSegmentInTheFilesOrder) {
    const Segmentation object = ThreeFrames();
    EXPECT_TRUE(object.Covers(0, 0, 0));
    EXPECT_FALSE(object.Covers(0, 0, 1));
    const std::vector<SegmentMask> masks = SliceMasks(object, {2, 1, 0});
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_EQ(masks[0].rgb, (std::array<uint8_t, 3>{255, 0, 0}));
    EXPECT_EQ(masks[0].mask, (std::vector<uint8_t>{1, 1, 1, 1, 1, 1}));  // frames 0 and 2 together
    EXPECT_EQ(masks[1].rgb, (std::array<uint8_t, 3>{0, 0, 255}));
    EXPECT_EQ(masks[1].mask, (std::vector<uint8_t>{1, 0, 0, 0, 0, 1}));
    EXPECT_TRUE(SliceMasks(object, {}).empty());
}

TEST(SegOverlay, ASegmentationOfAnotherSeriesOrSizeIsRefused) {
    const Segmentation object = ThreeFrames();
    // One shown series among those referenced is enough; the other, 9.9, does no harm.
    EXPECT_NO_THROW(CheckFitsSeries(object, {"9.9", "1.2.3"}, 2, 3));
    auto message = [&](const Segmentation& o, const std::vector<std::string>& series, int32_t rows,
                       int32_t columns) {
        try {
            CheckFitsSeries(o, series, rows, columns);
        } catch (const std::runtime_error& error) {
            return std::string(error.what());
        }
        // Returned when nothing was thrown, so a missing refusal shows up as a plain text
        // mismatch.
        return std::string("accepted");
    };
    EXPECT_EQ(message(object, {"1.2.4"}, 2, 3),
              "the segmentation references series 1.2.3, not this series (1.2.4)");
    Segmentation two = object;
    two.referenced_series = {"1.2.3", "1.2.5"};
    EXPECT_EQ(message(two, {"1.2.4", "1.2.6"}, 2, 3),
              "the segmentation references series 1.2.3 and 1.2.5, not this series");
    // The arguments are rows then columns, but the message gives columns first: 2 rows of 3 read
    // as 3 x 2.
    EXPECT_EQ(message(object, {"1.2.3"}, 3, 2),
              "the segmentation's frames are 3 x 2 pixels, the series' images 2 x 3");
    Segmentation none = object;
    none.referenced_series.clear();
    EXPECT_EQ(message(none, {"1.2.3"}, 2, 3),
              "the segmentation names no series it references (Referenced Series Sequence)");
}

}  // namespace
}  // namespace qv::seg
