// Compressed templates decoded into the samples their uncompressed originals
// hold, and the one-line reasons of frames that do not decode.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "codec/frame_codec.h"
#include "codec/toolkit_codecs.h"
#include "codec_test_files.h"
#include "test_support.h"

namespace qv::codec::decode_test {
namespace {

using test_files::CompressedFile;
using test_files::CompressedFiles;
using test_files::FileNamed;

// Installs the codecs once before the suite's first test. The test that takes them away is a plain
// TEST outside this fixture, and puts them back itself.
class DecodeFrameTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { UseToolkitCodecs(); }
};

// Checks the form "<syntax name>: <reason>". rfind with position 0 can match at the very start
// alone, which makes it a prefix test; the size check demands at least one character after the
// colon and space.
void ExpectOneLine(const std::string& error, std::string_view syntax_name) {
    EXPECT_EQ(error.rfind(std::string(syntax_name) + ": ", 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_GT(error.size(), syntax_name.size() + 2);
}

// Where the file's first fragment starts, and how long it is.
struct Fragment {
    // Counted from the start of the file to the fragment's first byte, past its 8-byte item
    // header.
    int64_t offset = 0;
    int64_t length = 0;
};
// Steps over the 12-byte element header, then over the offset table's item (8 bytes of tag and
// length, plus its value). With the element at 1000 and an empty table, the table is at 1012, the
// first fragment's item at 1020 and its bytes at 1028. Two bytes of the table's length and three
// of the fragment's are read, which holds for tables under 64 KiB and fragments under 16 MiB.
Fragment FirstFragment(const std::vector<uint8_t>& bytes, const CompressedFile& file) {
    const int64_t table = file.source.pixel_data_element + 12;
    const int64_t table_length = bytes[table + 4] | bytes[table + 5] << 8;
    const int64_t item = table + 8 + table_length;
    const int64_t length = bytes[item + 4] | bytes[item + 5] << 8 | bytes[item + 6] << 16;
    return {item + 8, length};
}

TEST_F(DecodeFrameTest, EveryCompressedFileGivesItsOriginalsSamples) {
    // Decoded in two threads at once, as an import may: the codecs share no state.
    const std::vector<CompressedFile>& files = CompressedFiles();
    // Without a lower bound, an empty or shortened manifest would let the loops below pass having
    // checked little or nothing.
    ASSERT_GE(files.size(), 30u);
    std::vector<DecodedFrame> second(files.size());
    // The thread writes to its own vector, sized beforehand, and this thread does not read it
    // until after the join. The list of files is complete before the thread starts, so both sides
    // merely read it.
    std::thread other([&] {
        for (size_t i = 0; i < files.size(); ++i)
            second[i] = DecodeFrame(qv::test::ReadBytes(files[i].path), files[i].source);
    });
    for (size_t i = 0; i < files.size(); ++i) {
        const CompressedFile& file = files[i];
        SCOPED_TRACE(file.name + " (" + file.syntax + ")");
        const DecodedFrame frame = DecodeFrame(qv::test::ReadBytes(file.path), file.source);
        ASSERT_TRUE(frame.Decoded()) << frame.error;
        ASSERT_EQ(frame.samples.size(), file.expected.size());
        // A lossless file must match byte for byte. A lossy one is compared sample by sample,
        // since a small change of a 16-bit value can alter both of its bytes.
        if (file.tolerance == 0) {
            EXPECT_EQ(frame.samples, file.expected);
        } else {
            EXPECT_LE(test_files::LargestDifference(file.source.layout, frame.samples, file.expected),
                      file.tolerance);
        }
    }
    other.join();
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        // Decoded once more with no other thread running, as the reference for what the thread
        // produced under contention.
        const DecodedFrame again = DecodeFrame(qv::test::ReadBytes(files[i].path), files[i].source);
        EXPECT_EQ(second[i].samples, again.samples) << second[i].error;
    }
}

TEST_F(DecodeFrameTest, CutOrCorruptFramesGiveTheCodecsReasonInOneLine) {
    for (const char* name :
         {"u16_12_jpeg_sv1", "u8_8_jpeg_baseline", "u16_12_jpls", "s16_16_rle", "s16_12_j2k",
          "MR_small_jp2klossless", "MR_small_jpeg_ls_lossless", "MR_small_RLE"}) {
        const CompressedFile& file = FileNamed(name);
        SCOPED_TRACE(file.name);
        const std::string_view syntax_name = FindTransferSyntax(file.syntax)->name;
        const std::vector<uint8_t> whole = qv::test::ReadBytes(file.path);
        const Fragment fragment = FirstFragment(whole, file);
        // Leaves room for the 12 garbled bytes below and for a cut that falls well inside the
        // fragment.
        ASSERT_GT(fragment.length, 16);

        // The item header still announces the full length while half the bytes are gone. A
        // fragment of 400 bytes at 1028 leaves a file of 1228 bytes, so the reason must speak of a
        // cut file and not of a bad code stream.
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + fragment.offset + fragment.length / 2);
        const DecodedFrame from_cut = DecodeFrame(cut, file.source);
        ExpectOneLine(from_cut.error, syntax_name);
        EXPECT_NE(from_cut.error.find("the file is cut"), std::string::npos) << from_cut.error;
        EXPECT_TRUE(from_cut.samples.empty());

        // The code stream's own header garbled: the codec refuses it.
        std::vector<uint8_t> corrupt = whole;
        // Writing starts at the fragment's first byte, behind its item header, so the item
        // structure stays sound and the refusal has to come from reading the code stream.
        std::fill_n(corrupt.begin() + fragment.offset, 12, uint8_t{0x5A});
        ExpectOneLine(DecodeFrame(corrupt, file.source).error, syntax_name);

        // Bytes changed anywhere in the fragment: a frame of other samples or
        // a reason, never a crash (the sanitized run checks our side's reads).
        std::mt19937 random(7);
        // The fixed seed gives the same damage on each run, so a failure can be repeated. The
        // remainder by the fragment's length keeps the changes inside the fragment and off the
        // item headers.
        for (int trial = 0; trial < 40; ++trial) {
            std::vector<uint8_t> damaged = whole;
            for (int n = 0; n < 4; ++n) {
                const auto at =
                    fragment.offset + static_cast<int64_t>(random() % static_cast<uint64_t>(fragment.length));
                damaged[static_cast<size_t>(at)] = static_cast<uint8_t>(random());
            }
            const DecodedFrame frame = DecodeFrame(damaged, file.source);
            // Damage can still decode to a full frame, so success is accepted here; what is
            // checked is the form of a reason when there is one.
            if (!frame.Decoded()) ExpectOneLine(frame.error, syntax_name);
        }
    }
}

TEST_F(DecodeFrameTest, RefusesWhatIsNoFrameItCanDecode) {
    const std::filesystem::path folder = qv::test::PydicomTestFiles();
    if (folder.empty()) GTEST_SKIP() << "pydicom's test files are not installed";
    const std::vector<uint8_t> rle = qv::test::ReadBytes(folder / "MR_small_RLE.dcm");
    const std::vector<uint8_t> j2k = qv::test::ReadBytes(folder / "MR_small_jp2klossless.dcm");
    // The layout reads rows, columns, bits allocated, bits stored, pixel representation, samples
    // per pixel: a signed 16-bit image of 64 x 64, which is 8192 bytes.
    const FrameSource good_rle{
        kRleLossless, {64, 64, 16, 16, 1, 1}, test_files::FindEncapsulatedPixelData(rle)};
    const FrameSource good_j2k{
        kJpeg2000Lossless, {64, 64, 16, 16, 1, 1}, test_files::FindEncapsulatedPixelData(j2k)};
    // The search gives -1 when it finds nothing. This and the decode below prove the unchanged
    // source good, so a refusal in an RLE case comes from the one thing that case changes.
    ASSERT_GT(good_rle.pixel_data_element, 0);
    ASSERT_TRUE(DecodeFrame(rle, good_rle).Decoded());

    // Takes the source by value, so each case alters its own copy and the good one stays as it was
    // for the next.
    const auto with = [](FrameSource source, auto change) {
        change(source);
        return source;
    };
    // The expected errors are prefixes. That lets a case leave out what depends on the file, such
    // as the element's offset, or what the toolkit words itself.
    const struct {
        const char* what;
        // A reference, so the cases share the two files read above, which outlive the array.
        const std::vector<uint8_t>& file;
        FrameSource source;
        const char* error;
    } cases[] = {
        {"unknown syntax", rle, with(good_rle, [](FrameSource& s) { s.transfer_syntax = "1.2.3.4"; }),
         "unknown transfer syntax 1.2.3.4"},
        {"native syntax", rle,
         with(good_rle, [](FrameSource& s) { s.transfer_syntax = kExplicitLittleEndian; }),
         "Explicit VR Little Endian: the pixel data is not compressed"},
        {"colour", rle, with(good_rle, [](FrameSource& s) { s.layout.samples_per_pixel = 3; }),
         "RLE Lossless: 3 samples per pixel (not grey scale)"},
        {"12 bits allocated", rle, with(good_rle, [](FrameSource& s) { s.layout.bits_allocated = 12; }),
         "RLE Lossless: 12 bits allocated"},
        {"bits stored above allocated", rle,
         with(good_rle, [](FrameSource& s) { s.layout.bits_stored = 17; }),
         "RLE Lossless: 17 bits stored of 16 allocated"},
        {"no size", rle, with(good_rle, [](FrameSource& s) { s.layout.rows = 0; }),
         "RLE Lossless: an image of 0 x 64"},
        {"element elsewhere", rle, with(good_rle, [](FrameSource& s) { s.pixel_data_element -= 2; }),
         "RLE Lossless: no Pixel Data of undefined length at offset "},
        {"element past the end", rle, with(good_rle, [](FrameSource& s) { s.pixel_data_element = 1 << 30; }),
         "RLE Lossless: no Pixel Data of undefined length at offset 1073741824"},
        {"other size than the code stream", j2k, with(good_j2k, [](FrameSource& s) { s.layout.rows = 32; }),
         "JPEG 2000 Lossless: the code stream holds an image of 64 x 64, not 32 x 64"},
        {"8 bits allocated for 16-bit samples", j2k,
         with(good_j2k, [](FrameSource& s) { s.layout.bits_allocated = s.layout.bits_stored = 8; }),
         "JPEG 2000 Lossless: the code stream holds 16-bit samples for 8 bits allocated"},
        // DCMTK checks its buffer against the frame the data set describes.
        {"other size than the RLE frame", rle, with(good_rle, [](FrameSource& s) { s.layout.columns = 65; }),
         "RLE Lossless: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DecodedFrame frame = DecodeFrame(c.file, c.source);
        EXPECT_EQ(frame.error.rfind(c.error, 0), 0u) << frame.error;
        EXPECT_TRUE(frame.samples.empty());
    }

    // One byte more than the 64 * 64 * 2 = 8192 the frame needs. This overload decodes into the
    // caller's buffer and returns the reason itself, so the size must match exactly, not merely
    // suffice.
    std::vector<uint8_t> wrong_size(64 * 64 * 2 + 1);
    EXPECT_EQ(DecodeFrame(rle, good_rle, wrong_size),
              "RLE Lossless: a buffer of 8193 bytes for a frame of 8192");
}

TEST(DecodeFrameWithoutCodecs, SaysTheProgramHasNone) {
    // This test program's other tests install the codecs in their own runs.
    const std::filesystem::path folder = qv::test::PydicomTestFiles();
    if (folder.empty()) GTEST_SKIP() << "pydicom's test files are not installed";
    const std::vector<uint8_t> rle = qv::test::ReadBytes(folder / "MR_small_RLE.dcm");
    const FrameSource source{
        kRleLossless, {64, 64, 16, 16, 1, 1}, test_files::FindEncapsulatedPixelData(rle)};
    // Replaces whatever an earlier test in the same process installed, so the outcome does not
    // depend on the order of the tests.
    InstallFrameCodecs({});
    EXPECT_FALSE(HasFrameCodecs());
    EXPECT_EQ(DecodeFrame(rle, source).error, "RLE Lossless: this program has no codec for it");
    EXPECT_EQ(EncodePixelData(kRleLossless, source.layout, std::vector<uint8_t>(64 * 64 * 2)).error,
              "RLE Lossless: this program has no codec for it");
    // Restores the codecs for tests that run later in this process. The same source then decodes,
    // which shows that the missing codec was the sole reason for the refusal above.
    UseToolkitCodecs();
    EXPECT_TRUE(DecodeFrame(rle, source).Decoded());
}

}  // namespace
}  // namespace qv::codec::decode_test
