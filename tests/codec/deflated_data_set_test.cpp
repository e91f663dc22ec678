// A Deflated template's data set inflated into an image the header scan walks
// like any explicit VR little endian file, and the refusals of broken streams.
#include "codec/deflated_data_set.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "codec_test_files.h"
#include "dicom/dicom.h"
#include "test_support.h"

namespace qv::codec::deflated_data_set_test {
namespace {

// An empty vector stands for "not installed", which each test turns into a skip.
std::vector<uint8_t> DeflatedSample() {
    const std::filesystem::path folder = qv::test::PydicomTestFiles();
    return folder.empty() ? std::vector<uint8_t>() : qv::test::ReadBytes(folder / "image_dfl.dcm");
}

TEST(DeflatedDataSet, InflatesToADataSetTheReaderWalksWithPydicomsPixelData) {
    const std::vector<uint8_t> file = DeflatedSample();
    if (file.empty()) GTEST_SKIP() << "pydicom's test files are not installed";
    const InflatedFile inflated = InflateDataSet(file);
    ASSERT_TRUE(inflated.Inflated()) << inflated.error;
    // The file meta group is not deflated, so the data set must start at the same offset in both
    // files and the bytes before it must be carried over unchanged.
    EXPECT_EQ(inflated.data_set_offset, MetaGroupEnd(file));
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + inflated.data_set_offset, inflated.image.begin()));

    const qv::test::TempDir folder;
    // The header reader takes a path, so the image has to go through a file.
    qv::test::WriteBytes(folder / "inflated.dcm", {inflated.image.begin(), inflated.image.end()});
    TDicom record;
    record.GetFileInfo((folder / "inflated.dcm").string());
    EXPECT_TRUE(record.IsDicom);
    EXPECT_TRUE(record.StructureProblem.empty()) << record.StructureProblem;
    EXPECT_FALSE(record.ImplicitVR);
    EXPECT_EQ(record.Rows, 512);
    EXPECT_EQ(record.Columns, 512);

    // The script reads the pixel data from the original deflated file, which gives a reference
    // that does not pass through InflateDataSet. The quotes keep a path with spaces one argument
    // in the shell.
    test_files::RunFixtureScript("pixel-data '" + (qv::test::PydicomTestFiles() / "image_dfl.dcm").string() +
                                 "' '" + (folder / "pixels.raw").string() + "'");
    const std::vector<uint8_t> expected = qv::test::ReadBytes(folder / "pixels.raw");
    ASSERT_EQ(record.PixelDataLength, static_cast<int32_t>(expected.size()));
    // Must come before the comparison: std::equal with three iterators trusts the image to hold as
    // many bytes as expected.
    ASSERT_LE(record.PixelDataPos + expected.size(), inflated.image.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), inflated.image.begin() + record.PixelDataPos));
}

TEST(DeflatedDataSet, TakesAStreamWrappedInZlibsHeaderToo) {
    const std::vector<uint8_t> file = DeflatedSample();
    if (file.empty()) GTEST_SKIP() << "pydicom's test files are not installed";
    const InflatedFile raw = InflateDataSet(file);
    ASSERT_TRUE(raw.Inflated()) << raw.error;
    const auto meta_end = static_cast<size_t>(raw.data_set_offset);
    // compressBound gives the worst case, which sizes the buffer. compress2 then overwrites length
    // with the bytes it really wrote, and the second resize drops the unused tail, which would
    // otherwise follow the stream as stray zeros.
    uLongf length = compressBound(static_cast<uLong>(raw.image.size() - meta_end));
    std::vector<uint8_t> wrapped(file.begin(), file.begin() + raw.data_set_offset);
    wrapped.resize(meta_end + length);
    ASSERT_EQ(compress2(wrapped.data() + meta_end, &length, raw.image.data() + meta_end,
                        static_cast<uLong>(raw.image.size() - meta_end), 6),
              Z_OK);
    wrapped.resize(meta_end + length);
    const InflatedFile inflated = InflateDataSet(wrapped);
    ASSERT_TRUE(inflated.Inflated()) << inflated.error;
    // Both files carry the same meta group and the same data set, so the images must be equal from
    // the first byte on.
    EXPECT_EQ(inflated.image, raw.image);
}

TEST(DeflatedDataSet, RefusesACutOrCorruptStreamAndAMissingMetaGroup) {
    const std::vector<uint8_t> file = DeflatedSample();
    if (file.empty()) GTEST_SKIP() << "pydicom's test files are not installed";
    const auto meta_end = static_cast<size_t>(MetaGroupEnd(file));
    std::vector<uint8_t> corrupt = file;
    // Leaves the first 20 bytes of the stream intact and overwrites the next 40, so the fault lies
    // inside the deflated data and the meta group stays readable.
    std::fill_n(corrupt.begin() + static_cast<std::ptrdiff_t>(meta_end) + 20, 40, uint8_t{0xFF});
    // The cut at 150 bytes falls 18 bytes behind the 128-byte preamble and the 4 bytes of DICM.
    // Dropping the first 4 bytes of the file moves DICM from offset 128 to 124, where it no longer
    // counts.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* error;
    } cases[] = {
        {"cut in the stream",
         {file.begin(), file.begin() + static_cast<std::ptrdiff_t>(meta_end) + 300},
         "the deflated data set is cut short"},
        {"corrupt stream", corrupt, "the deflated data set is corrupt (zlib: "},
        {"cut in the meta group",
         {file.begin(), file.begin() + 150},
         "the file meta group is cut or missing"},
        {"no DICM", {file.begin() + 4, file.end()}, "the file meta group is cut or missing"},
        {"nothing", {}, "the file meta group is cut or missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const InflatedFile inflated = InflateDataSet(c.bytes);
        // Compared as a prefix, because zlib's own message follows in the corrupt case.
        EXPECT_EQ(inflated.error.rfind(c.error, 0), 0u) << inflated.error;
        // Data inflated before the break must not be handed out as if it were a whole image.
        EXPECT_TRUE(inflated.image.empty());
    }
}

}  // namespace
}  // namespace qv::codec::deflated_data_set_test
