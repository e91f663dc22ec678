/*
 * Round-trips small segmentation files: a test describes an object, the test writer stores it in a
 * temporary directory, and the reader's result is compared with the description. Most tests start
 * from the same two-segment object and change single fields, either to leave optional parts out or
 * to make a file the reader has to refuse. The rest covers colour conversion, the cut that turns
 * fractional values into covered or not covered, and telling segmentations from other files.
 * Refusals are checked by their message text, so rewording a message in the reader means changing
 * it here.
 */
#include "seg/seg_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "seg_file_writer.h"
#include "test_support.h"

namespace qv::seg {
namespace {

using test::TestFrame;
using test::TestSegmentation;

// A pattern that differs from frame to frame and row to row, with runs that
// cross byte boundaries.
std::vector<uint8_t> Pattern(int rows, int columns, int frame) {
    // Widened before multiplying so that the product is computed in size_t. In frame 0 the first
    // row begins 1 1 0 0 1 0 0 0 1, and frame 1 shifts the sums by 5, so a frame read from the
    // wrong offset does not compare equal.
    std::vector<uint8_t> pixels(static_cast<size_t>(rows) * columns);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            pixels[static_cast<size_t>(r) * columns + c] = ((r * 7 + c * 3 + frame * 5) % 11) < 4 ? 1 : 0;
    return pixels;
}

// Frames alternate between segments 1 and 2, lie 2.5 apart along the third axis and name source
// images numbered from 1. Only Liver has a colour, which leaves Spleen to show what the reader
// does without one.
TestSegmentation TwoSegments(int rows, int columns, int frames) {
    TestSegmentation seg;
    seg.rows = rows;
    seg.columns = columns;
    seg.segments = {{1, "Liver", std::array<uint16_t, 3>{34891, 53480, 50167}}, {2, "Spleen", std::nullopt}};
    for (int f = 0; f < frames; ++f) {
        TestFrame frame;
        frame.segment = static_cast<uint16_t>(f % 2 + 1);
        frame.position = std::array<double, 3>{-10.5, 20.25, 2.5 * f};
        frame.source_uid = "1.2.3.4.5.6." + std::to_string(f + 1);
        frame.pixels = Pattern(rows, columns, f);
        seg.frames.push_back(std::move(frame));
    }
    return seg;
}

// Calls with the same directory and name overwrite the earlier file; a test that needs two files
// at once must pass a name.
std::string Written(const test::TempDir& dir, const TestSegmentation& seg,
                    const std::string& name = "seg.dcm") {
    const std::filesystem::path path = dir.Path() / name;
    test::WriteTestSegmentation(path, seg);
    return path.string();
}

// Frames whose bits do not end on a byte boundary start inside the byte where
// the one before ended: every pixel of every frame is read back where it was.
TEST(SegReader, BinaryFramesOfEverySizeReadBackPixelForPixel) {
    struct Size {
        int rows, columns, frames;
    };
    // Given as rows, columns, frames. 7 x 13 is 91 bits, so frame 1 starts at bit 3 of byte 11; 8
    // x 8 is the aligned case; 1 x 1 with 9 frames puts eight frames into one byte and the ninth
    // into the next.
    const Size sizes[] = {{7, 13, 3}, {7, 5, 4}, {1, 13, 5}, {230, 229, 2}, {8, 8, 2}, {1, 1, 9}};
    test::TempDir dir;
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.columns) + " x " + std::to_string(size.rows) + " x " +
                     std::to_string(size.frames));
        const TestSegmentation written = TwoSegments(size.rows, size.columns, size.frames);
        const Segmentation read = ReadSegmentation(Written(dir, written));
        ASSERT_EQ(read.rows, size.rows);
        ASSERT_EQ(read.columns, size.columns);
        ASSERT_EQ(read.frames.size(), static_cast<size_t>(size.frames));
        EXPECT_FALSE(read.fractional);
        // Differences are counted and checked once, because an expectation per pixel could print
        // over 100,000 failures for the 230 x 229 case.
        int differences = 0;
        for (int f = 0; f < size.frames; ++f)
            for (int r = 0; r < size.rows; ++r)
                for (int c = 0; c < size.columns; ++c)
                    differences += read.Covers(static_cast<size_t>(f), r, c) !=
                                   (written.frames[static_cast<size_t>(f)]
                                        .pixels[static_cast<size_t>(r) * size.columns + c] != 0);
        EXPECT_EQ(differences, 0);
        // Nothing is read beyond the frames.
        EXPECT_FALSE(read.Covers(static_cast<size_t>(size.frames), 0, 0));
        EXPECT_FALSE(read.Covers(0, size.rows, 0));
        EXPECT_FALSE(read.Covers(0, 0, -1));
    }
}

TEST(SegReader, SegmentsFramesAndReferencesAreRead) {
    test::TempDir dir;
    TestSegmentation written = TwoSegments(7, 13, 3);
    written.referenced_series = {"1.2.3.4.5", "1.2.3.4.6"};
    // Frame 1 keeps only its source UID and frame 2 only its position. The reader has to report
    // the absent part as an empty optional or an empty string, not refuse the file.
    written.frames[1].position.reset();
    written.frames[2].source_uid.clear();
    const Segmentation read = ReadSegmentation(Written(dir, written));
    EXPECT_EQ(read.sop_instance_uid, "1.2.3.4.99.1");
    EXPECT_EQ(read.referenced_series, (std::vector<std::string>{"1.2.3.4.5", "1.2.3.4.6"}));
    ASSERT_EQ(read.segments.size(), 2u);
    EXPECT_EQ(read.segments[0].number, 1);
    EXPECT_EQ(read.segments[0].label, "Liver");
    EXPECT_TRUE(read.segments[0].colour_given);
    EXPECT_EQ(read.segments[1].label, "Spleen");
    EXPECT_FALSE(read.segments[1].colour_given);
    // A segment without a stored colour gets the default for its number, 2, not for its index in
    // the list, 1.
    EXPECT_EQ(read.segments[1].rgb, DefaultSegmentColour(2));
    ASSERT_NE(read.FindSegment(2), nullptr);
    // The lookup goes by segment number, and a number the file does not define gives a null
    // pointer that callers have to check for.
    EXPECT_EQ(read.FindSegment(3), nullptr);
    EXPECT_EQ(read.frames[0].segment, 1);
    EXPECT_EQ(read.frames[1].segment, 2);
    EXPECT_EQ(read.frames[0].source_sop_instance_uid, "1.2.3.4.5.6.1");
    ASSERT_TRUE(read.frames[0].position);
    // Exact comparison works because these values survive the six decimals the writer prints and
    // are exact in binary.
    EXPECT_EQ(*read.frames[0].position, (std::array<double, 3>{-10.5, 20.25, 0.0}));
    EXPECT_FALSE(read.frames[1].position);
    EXPECT_EQ(read.frames[2].source_sop_instance_uid, "");
    EXPECT_EQ(*read.frames[2].position, (std::array<double, 3>{-10.5, 20.25, 5.0}));
}

// The CIELab values a viewer is told to show, as sRGB: white, black, and the
// DICOM encoding of pure red, green and blue (sRGB to CIELab under D65, worked out apart).
TEST(SegReader, CieLabColoursBecomeSrgb) {
    struct Case {
        std::array<uint16_t, 3> lab;
        std::array<uint8_t, 3> rgb;
    };
    // In this encoding a* and b* run from -128 to 127 in steps of 1/257, so 32896 = 128 x 257
    // stands for 0, a neutral grey axis. The white entry is one step off on both.
    const Case cases[] = {{{65535, 32897, 32895}, {255, 255, 255}},
                          {{0, 32896, 32896}, {0, 0, 0}},
                          {{34891, 53480, 50167}, {255, 0, 0}},
                          {{57497, 10747, 54273}, {0, 255, 0}},
                          {{21166, 53248, 5175}, {0, 0, 255}}};
    for (const Case& c : cases) {
        const std::array<uint8_t, 3> rgb = RgbOfDicomLab(c.lab[0], c.lab[1], c.lab[2]);
        // Two levels of slack per channel absorb rounding in the 16-bit encoding and in the
        // conversion.
        for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(rgb[k], c.rgb[k], 2) << c.lab[0] << " channel " << k;
    }
    EXPECT_NE(DefaultSegmentColour(1), DefaultSegmentColour(2));
}

// A fractional pixel belongs to its segment from half the maximum on.
TEST(SegReader, FractionalFramesAreCutAtHalfTheMaximum) {
    test::TempDir dir;
    TestSegmentation seg;
    seg.rows = 1;
    seg.columns = 5;
    seg.fractional = true;
    seg.max_fraction = 200;
    seg.segments = {{1, "A", std::nullopt}};
    // Half of 200 is 100, so 99 is outside and 100 inside. A reader that took half of 255 instead
    // would leave 100 and 101 out and fail here.
    seg.frames = {{1, std::nullopt, "", {0, 99, 100, 101, 200}}};
    const Segmentation read = ReadSegmentation(Written(dir, seg));
    EXPECT_TRUE(read.fractional);
    const bool expected[] = {false, false, true, true, true};
    for (int c = 0; c < 5; ++c) EXPECT_EQ(read.Covers(0, 0, c), expected[c]) << c;
}

TEST(SegReader, BadFilesAreRefusedWithOneLine) {
    struct Case {
        const char* name;
        std::function<void(TestSegmentation&)> spoil;
        const char* message;
    };
    // Each entry spoils one thing in a sound object. For the short pixel data, 3 frames of 91 bits
    // need 35 bytes; the writer cuts 2 and pads the 33 left to an even 34, which is the count in
    // the message. Frames are numbered from 1 in messages, so index 1 is frame 2.
    const Case cases[] = {
        {"another class", [](TestSegmentation& s) { s.sop_class = "1.2.840.10008.5.1.4.1.1.2"; },
         "not a segmentation (SOP Class UID 1.2.840.10008.5.1.4.1.1.2)"},
        {"pixel data short by two bytes", [](TestSegmentation& s) { s.drop_pixel_bytes = 2; },
         "its pixel data hold 34 bytes, its 3 frames of 13 x 7 need 35"},
        {"more frames claimed than held", [](TestSegmentation& s) { s.number_of_frames = 4; },
         "it holds 4 frames but 3 per-frame functional groups"},
        {"a frame of an undefined segment", [](TestSegmentation& s) { s.frames[1].segment = 7; },
         "frame 2 names segment 7, which the file does not define"},
        {"no segments", [](TestSegmentation& s) { s.segments.clear(); }, "it defines no segment"},
        {"a segment twice", [](TestSegmentation& s) { s.segments[1].number = 1; },
         "it defines segment 1 twice"},
        {"no rows", [](TestSegmentation& s) { s.rows = 0; }, "it has no Rows and Columns above 0"},
        {"fractional without maximum", [](TestSegmentation& s) { s.fractional = true, s.max_fraction = 0; },
         "no Maximum Fractional Value"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSegmentation seg = TwoSegments(7, 13, 3);
        c.spoil(seg);
        const std::string path = Written(dir, seg);
        try {
            ReadSegmentation(path);
            // Recorded without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& error) {
            // Only a part of the message is required, which leaves the reader free to put words
            // around it.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
            EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos);
        }
    }
}

TEST(SegReader, FilesThatAreNoSegmentationAreToldApart) {
    test::TempDir dir;
    const std::string seg = Written(dir, TwoSegments(7, 13, 3));
    EXPECT_TRUE(IsSegmentationFile(seg));
    TestSegmentation ct = TwoSegments(7, 13, 3);
    ct.sop_class = "1.2.840.10008.5.1.4.1.1.2";
    // A name of its own keeps seg.dcm intact, which is read again below to make the cut file.
    EXPECT_FALSE(IsSegmentationFile(Written(dir, ct, "ct.dcm")));
    test::WriteBytes(dir.Path() / "text.dcm", {'n', 'o', 't', ' ', 'D', 'I', 'C', 'O', 'M'});
    EXPECT_FALSE(IsSegmentationFile((dir.Path() / "text.dcm").string()));
    // The question about the file type is answered with false even for a missing path, while
    // reading the same path throws.
    EXPECT_FALSE(IsSegmentationFile((dir.Path() / "missing.dcm").string()));
    EXPECT_THROW(ReadSegmentation((dir.Path() / "missing.dcm").string()), std::runtime_error);
    EXPECT_THROW(ReadSegmentation((dir.Path() / "text.dcm").string()), std::runtime_error);
    // A file cut inside its pixel data.
    std::vector<uint8_t> bytes = test::ReadBytes(seg);
    // The pixel data come last and take 36 bytes with padding, so this leaves 16 of them behind a
    // header that still announces 36.
    bytes.resize(bytes.size() - 20);
    test::WriteBytes(dir.Path() / "cut.dcm", bytes);
    try {
        ReadSegmentation((dir.Path() / "cut.dcm").string());
        ADD_FAILURE() << "read";
    } catch (const std::runtime_error& error) {
        // rfind from position 0 tests for a prefix; what follows the bracket is not fixed here.
        EXPECT_EQ(std::string(error.what()).rfind("it cannot be read as DICOM (", 0), 0u) << error.what();
    }
}

}  // namespace
}  // namespace qv::seg
