/*
 * Checks how set and unset pixels are packed into one continuous bit stream, and how slices of
 * label values are split into one packed frame per label and slice. Frames go in one at a time and
 * the finished bytes are read back against the input. For labels, the slices are added first; the
 * label list and the frames are asked for afterwards. Expected bytes are binary literals, whose
 * rightmost digit is the first pixel.
 */
#include "seg/seg_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace qv::seg {
namespace {

// Random pixels, about half set, as the bytes a frame is given in (any
// non-zero byte is a set pixel).
std::vector<uint8_t> RandomFrame(size_t pixels, std::mt19937& random) {
    std::vector<uint8_t> frame(pixels);
    // The 1 + keeps a pixel chosen as set from coming out 0. Even values such as 2 occur too, so
    // packing that copied just the lowest bit would fail.
    for (uint8_t& pixel : frame) pixel = random() % 2 ? static_cast<uint8_t>(1 + random() % 255) : 0;
    return frame;
}

struct FrameSize {
    int rows, columns;
};

// Frames of every remainder over a byte: 35 pixels leave 3 bits, 13 leave 5,
// 91 leave 3, 52670 leave 6; 64 and 1 are the plain cases.
const FrameSize kSizes[] = {{5, 7}, {13, 1}, {13, 7}, {229, 230}, {8, 8}, {1, 1}};

TEST(FrameBits, FramesFollowEachOtherBitForBitLeastSignificantFirst) {
    std::mt19937 random(20);
    for (const FrameSize size : kSizes) {
        const size_t pixels = static_cast<size_t>(size.rows) * size.columns;
        std::vector<std::vector<uint8_t>> frames;
        FrameBits direct(pixels), packed(pixels);
        // Five frames in a row begin at different places within a byte: 35 pixels each start at
        // bits 0, 35, 70, 105 and 140, which are offsets 0, 3, 6, 1 and 4.
        for (int f = 0; f < 5; ++f) {
            frames.push_back(RandomFrame(pixels, random));
            direct.Append(frames.back());
            packed.AppendPacked(PackFrame(frames.back()));
        }
        const std::vector<uint8_t> bytes = direct.Bytes();
        const size_t bits = pixels * frames.size();
        SCOPED_TRACE(std::to_string(size.rows) + " x " + std::to_string(size.columns));
        EXPECT_EQ(bytes, packed.Bytes());
        EXPECT_EQ(direct.Frames(), frames.size());
        // Rounded up to whole bytes, then to an even count: five frames of 13 pixels are 65 bits
        // or 9 bytes, so 10 are expected.
        EXPECT_EQ(bytes.size(), ((bits + 7) / 8 + 1) / 2 * 2);
        for (size_t f = 0; f < frames.size(); ++f)
            for (size_t i = 0; i < pixels; ++i)
                ASSERT_EQ(BitAt(bytes, f * pixels + i), frames[f][i] != 0) << "frame " << f << " pixel " << i;
        // With those 65 bits, bits 65 to 79 must be 0.
        for (size_t i = bits; i < bytes.size() * 8; ++i) ASSERT_FALSE(BitAt(bytes, i)) << "padding bit " << i;
    }
}

TEST(FrameBits, OnePixelFramesFillOneByteInOrder) {
    FrameBits bits(1);
    for (const int pixel : {1, 0, 0, 1, 1, 0, 0, 0, 1})
        bits.Append(std::vector<uint8_t>{static_cast<uint8_t>(pixel)});
    // Pixels 0, 3 and 4 give 1 + 8 + 16 in the first byte; the ninth pixel opens the second at its
    // lowest bit.
    EXPECT_EQ(bits.Bytes(), (std::vector<uint8_t>{0b00011001, 0b00000001}));
}

// The image fills the slice: rows of values are as wide as the image, and it starts at row 0,
// column 0.
LabelSliceShape Shape(int32_t rows, int32_t columns) {
    return {columns, 0, 0, rows, columns};
}

TEST(LabelFrames, EachLabelOfASliceIsOneFrameAndEmptySlicesNone) {
    LabelFrames frames(Shape(2, 3));
    const std::vector<float> first{0, 3, 3, 1, 0, 3};
    const std::vector<float> empty(6, 0.0f);
    const std::vector<float> third{1, 1, 0, 0, 0, 0};
    frames.AddSlice(0, first.data());
    frames.AddSlice(1, empty.data());
    frames.AddSlice(2, third.data());
    EXPECT_EQ(frames.Labels(), (std::vector<int32_t>{1, 3}));
    const std::vector<PackedFrame> taken = frames.TakeFrames();
    ASSERT_EQ(taken.size(), 3u);
    // Segment 1 (label 1) in slices 0 and 2, segment 2 (label 3) in slice 0.
    EXPECT_EQ((std::vector<int>{taken[0].segment, taken[0].slice, taken[1].segment, taken[1].slice,
                                taken[2].segment, taken[2].slice}),
              (std::vector<int>{1, 0, 1, 2, 2, 0}));
    // Label 1 is at index 3 of the first slice, hence bit 3. Six pixels stay one byte here,
    // without padding to an even length.
    EXPECT_EQ(taken[0].bits, (std::vector<uint8_t>{0b001000}));
    EXPECT_EQ(taken[1].bits, (std::vector<uint8_t>{0b000011}));
    EXPECT_EQ(taken[2].bits, (std::vector<uint8_t>{0b100110}));
}

TEST(LabelFrames, TheImageIsTakenFromItsPlaceInTheSlice) {
    // A 2 x 2 image at row 1, column 2 of slices 5 values wide, read where the
    // file's rows lie: the slice's row 0 is the file's last row, each next
    // row one file row back (a negative row step).
    const std::vector<float> file_rows{9, 9, 0, 2, 9,  //
                                       9, 9, 2, 0, 9,  //
                                       9, 9, 9, 9, 9};
    LabelFrames frames({5, 1, 2, 2, 2});
    frames.AddSlice(0, convert::SliceValues(file_rows.data() + 10, -5));
    // The 9s all lie outside the image, so reading beyond it would show up as label 9.
    EXPECT_EQ(frames.Labels(), (std::vector<int32_t>{2}));
    // Slice row 1 gives 2, 0 and row 2 gives 0, 2: bits 0 and 3.
    EXPECT_EQ(frames.TakeFrames()[0].bits, (std::vector<uint8_t>{0b1001}));

    const std::vector<int16_t> stored{0, 4, 2, 0};
    LabelFrames scaled(Shape(2, 2));
    scaled.AddSlice(0, convert::SliceValues(stored.data(), convert::VoxelScaling{0.5, 0.0}));
    // Labels are taken after scaling, which halves 4 and 2 to 2 and 1, and are listed in ascending
    // order.
    EXPECT_EQ(scaled.Labels(), (std::vector<int32_t>{1, 2}));
}

TEST(LabelFrames, ValuesThatAreNoLabelsAreRefusedByName) {
    struct Case {
        float value;
        const char* message;
    };
    // Infinity falls under the range message while NaN has its own, and 1e-30 must not be rounded
    // to 0.
    const Case cases[] = {
        {1.5f, "1.5 is not a whole number"},
        {-1.0f, "-1 is beyond the label values 0 to 65535"},
        {65536.0f, "65536 is beyond the label values 0 to 65535"},
        {std::numeric_limits<float>::quiet_NaN(), "a value is not a number"},
        {std::numeric_limits<float>::infinity(), "inf is beyond the label values 0 to 65535"},
        {1e-30f, "1e-30 is not a whole number"},
    };
    for (const Case& c : cases) {
        LabelFrames frames(Shape(1, 2));
        // A valid label stands first, so the refusal has to come from the second value.
        const std::vector<float> slice{1.0f, c.value};
        try {
            frames.AddSlice(0, slice.data());
            ADD_FAILURE() << c.message << ": not refused";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    LabelFrames largest(Shape(1, 1));
    const std::vector<float> slice{65535.0f};
    largest.AddSlice(0, slice.data());
    EXPECT_EQ(largest.Labels(), (std::vector<int32_t>{65535}));
}

}  // namespace
}  // namespace qv::seg
