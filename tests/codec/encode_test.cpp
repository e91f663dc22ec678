// Native samples encoded in the lossless syntaxes: decoded again, here and by
// DCMTK's and GDCM's own tools, they are the samples given.
#include <gtest/gtest.h>

#include <fstream>

#include "codec/encapsulated_pixels.h"
#include "codec/frame_codec.h"
#include "codec/toolkit_codecs.h"
#include "codec_test_files.h"
#include "test_support.h"

namespace qv::codec::encode_test {
namespace {

// Encoding and decoding both go through the installed codecs, so they must be in place before the
// first test.
class EncodePixelDataTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { UseToolkitCodecs(); }
};

struct Layout {
    const char* name;
    SampleLayout layout;
};
// The layouts read rows, columns, bits allocated, bits stored, pixel representation, samples per
// pixel. The sides of 29 and 41 are odd, so the 8-bit image has an odd number of bytes (1189).
constexpr Layout kLayouts[] = {
    {"u16_12", {29, 41, 16, 12, 0, 1}},
    {"u16_16", {29, 41, 16, 16, 0, 1}},
    {"s16_16", {29, 41, 16, 16, 1, 1}},
    {"s16_12", {29, 41, 16, 12, 1, 1}},
    {"u8_8", {29, 41, 8, 8, 0, 1}},
    {"u8_6", {3, 5, 8, 6, 0, 1}},
    {"s16_16_one_pixel", {1, 1, 16, 16, 1, 1}},
};

// A ramp over the range of Bits Stored with both extremes, as native samples.
std::vector<uint8_t> Samples(const SampleLayout& layout) {
    const bool is_signed = layout.pixel_representation == 1;
    // For 12 bits stored the range is -2048 to 2047 when signed and 0 to 4095 when not.
    const int64_t low = is_signed ? -(int64_t{1} << (layout.bits_stored - 1)) : 0;
    const int64_t high =
        is_signed ? (int64_t{1} << (layout.bits_stored - 1)) - 1 : (int64_t{1} << layout.bits_stored) - 1;
    const int64_t count = int64_t{layout.rows} * layout.columns;
    std::vector<uint8_t> samples;
    for (int64_t i = 0; i < count; ++i) {
        // Multiplying by 7919 and taking the remainder scatters the ramp's steps, so neighbours
        // differ widely. For u8_8, sample 1 takes step 7919 % 1189 = 785 and the value 255 * 785 /
        // 1188 = 168. The divisor is kept at 1 or more for the image of one pixel.
        int64_t value = low + (high - low) * ((i * 7919) % count) / std::max<int64_t>(count - 1, 1);
        // In an image of one pixel both conditions hold for sample 0, and the later line wins: it
        // gets the highest value.
        if (i == count / 2) value = low;
        if (i == count - 1) value = high;
        samples.push_back(static_cast<uint8_t>(value));
        // The high byte of a negative value carries the sign through the bits above Bits Stored:
        // -2048 in 12 bits is written 00 F8.
        if (layout.bits_allocated == 16) samples.push_back(static_cast<uint8_t>(value >> 8));
    }
    return samples;
}

// The encoded value as a file of its Pixel Data element alone.
std::vector<uint8_t> AsElement(const std::vector<uint8_t>& value) {
    // Puts the element at offset 0 and its value at 12, the offsets the test below passes on.
    std::vector<uint8_t> element(std::begin(kEncapsulatedPixelDataHeader),
                                 std::end(kEncapsulatedPixelDataHeader));
    element.insert(element.end(), value.begin(), value.end());
    return element;
}

TEST_F(EncodePixelDataTest, LosslessSyntaxesGiveTheSamplesBackHereAndInTheToolsOfTheField) {
    const qv::test::TempDir folder;
    std::ofstream verify(folder / "verify.tsv");
    // Counts the rows written for the script. Of the 35 combinations, 25 go there: five syntaxes
    // with the five layouts of 29 rows.
    int external = 0;
    for (const std::string_view syntax :
         {kJpegLossless, kJpegLosslessProcess14, kJpegLsLossless, kRleLossless, kJpeg2000Lossless}) {
        for (const Layout& l : kLayouts) {
            const std::string name =
                std::string(l.name) + "_" + std::string(FindTransferSyntax(syntax)->name);
            SCOPED_TRACE(name);
            const std::vector<uint8_t> samples = Samples(l.layout);
            const EncodedPixelData encoded = EncodePixelData(syntax, l.layout, samples);
            ASSERT_TRUE(encoded.Encoded()) << encoded.error;
            const std::vector<uint8_t> element = AsElement(encoded.value);
            const EncapsulatedPixels pixels = ReadEncapsulatedPixels(element, 12);
            ASSERT_TRUE(pixels.Holds()) << pixels.problem;
            EXPECT_TRUE(pixels.offset_table.empty());
            // One frame makes one fragment, which is why the offset table may stay empty.
            EXPECT_EQ(pixels.fragments.size(), 1u);
            EXPECT_EQ(pixels.end, static_cast<int64_t>(element.size()));

            const DecodedFrame decoded = DecodeFrame(element, {syntax, l.layout, 0});
            ASSERT_TRUE(decoded.Decoded()) << decoded.error;
            EXPECT_EQ(decoded.samples, samples);

            // The tools' check, for the images of a real size.
            if (l.layout.rows < 8) continue;
            // Syntax names contain spaces, but the report is split at the first space of a line,
            // so the name must be a single word.
            std::string file_name = name;
            std::replace(file_name.begin(), file_name.end(), ' ', '_');
            qv::test::WriteBytes(folder / (file_name + ".value"), encoded.value);
            qv::test::WriteBytes(folder / (file_name + ".raw"), samples);
            const SampleLayout& s = l.layout;
            verify << file_name << '\t' << syntax << '\t' << (folder / (file_name + ".value")).string()
                   << '\t' << s.rows << '\t' << s.columns << '\t' << s.bits_allocated << '\t' << s.bits_stored
                   << '\t' << s.pixel_representation << '\t' << (folder / (file_name + ".raw")).string()
                   << '\n';
            ++external;
        }
    }
    // Closing flushes the rows to disk; the script would otherwise read a list cut short.
    verify.close();
    const std::string report = test_files::RunFixtureScript("verify '" + folder.Path().string() + "'");
    std::istringstream lines(report);
    std::string line;
    int verified = 0;
    while (std::getline(lines, line)) {
        // What follows the first space must be exactly "ok". A line without a space is compared
        // whole, because npos + 1 is 0. The report includes standard error, so a stray warning
        // fails here as well.
        EXPECT_EQ(line.substr(line.find(' ') + 1), "ok") << line;
        ++verified;
    }
    // Catches a script that left out images, which the loop alone would not notice.
    EXPECT_EQ(verified, external) << report;
}

TEST_F(EncodePixelDataTest, RefusesWhatItWouldNotGiveBackAndTheSyntaxesItDoesNotWrite) {
    const SampleLayout twelve{2, 2, 16, 12, 0, 1};
    const SampleLayout signed_twelve{2, 2, 16, 12, 1, 1};
    // In the first case byte 3 is the high byte of sample 1: 0x1000 is 4096, one above the 4095
    // that 12 bits hold. In the second, FF F7 is -2049, one below -2048. The lossy, native and
    // colour cases give the right number of bytes, so the size can't be what is refused.
    const struct {
        const char* what;
        std::string_view syntax;
        SampleLayout layout;
        std::vector<uint8_t> samples;
        const char* error;
    } cases[] = {
        {"a sample above 12 bits",
         kJpegLossless,
         twelve,
         {0, 0, 0, 0x10, 0, 0, 0, 0},
         "JPEG Lossless: sample 1 holds 4096, outside the 12 bits stored"},
        {"a sample below 12 signed bits",
         kJpeg2000Lossless,
         signed_twelve,
         {0, 0, 0, 0, 0xFF, 0xF7, 0, 0},
         "JPEG 2000 Lossless: sample 2 holds -2049, outside the 12 bits stored"},
        {"a lossy syntax", kJpegBaseline, twelve, std::vector<uint8_t>(8),
         "JPEG Baseline: this system does not write it"},
        {"a native syntax", kExplicitLittleEndian, twelve, std::vector<uint8_t>(8),
         "Explicit VR Little Endian: this system does not write it"},
        {"too few samples", kRleLossless, twelve, std::vector<uint8_t>(7),
         "RLE Lossless: 7 bytes of samples for a frame of 8"},
        {"colour",
         kRleLossless,
         {2, 2, 8, 8, 0, 3},
         std::vector<uint8_t>(12),
         "RLE Lossless: 3 samples per pixel (not grey scale)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const EncodedPixelData encoded = EncodePixelData(c.syntax, c.layout, c.samples);
        // The whole message is compared here, since nothing in it depends on a toolkit's wording.
        EXPECT_EQ(encoded.error, c.error);
        EXPECT_TRUE(encoded.value.empty());
    }
}

}  // namespace
}  // namespace qv::codec::encode_test
