// File loading and pixel access: the record's file fields, the conversion
// error path, and the samples GetData delivers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "dataset_writer.h"
#include "dicom/dicom.h"
#include "test_support.h"
#include "ui/runtime.h"

namespace qv {
namespace {

using test::DataSetWriter;
using test::TempDir;

// Counts the entries of /proc/self/fd, one for each descriptor the process holds. The directory
// iterator needs a descriptor of its own while it runs, so the number is not exact, but the extra
// is the same in each call. Only the difference between two calls means something.
int OpenFileCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Builds a 2 x 2 image of 16-bit signed samples. Pixel data is written last, so its 8-byte value
// ends the file and the value's offset is the size minus 8, which the header test relies on.
std::vector<uint8_t> SmallCt() {
    DataSetWriter w;
    w.Preamble().SopClass().Element(0x0008, 0x0060, "CS", "CT");
    w.US(0x0028, 0x0010, 2).US(0x0028, 0x0011, 2).US(0x0028, 0x0100, 16).US(0x0028, 0x0103, 1);
    w.Element(0x7FE0, 0x0010, "OW", std::vector<uint8_t>{1, 0, 2, 0, 0xFF, 0xFF, 0, 0x80});
    return w.Bytes();
}

TEST(DicomFile, FreshRecordHasDefaults) {
    TDicom record;
    EXPECT_FALSE(record.IsDicom);
    EXPECT_EQ(record.RescaleSlope, 0.0f);
    EXPECT_EQ(record.PatientName, "");
    EXPECT_EQ(record.FileSize, 0);
}

TEST(DicomFile, LoadsNameFolderSizeAndKeepsTheImage) {
    TempDir dir;
    // Bytes that are no valid text in any encoding still name a file.
    const std::string name = "IM \xff\xfe\xc3\xbc#1.dcm";
    const std::string path = dir.Path().string() + "/" + name;
    const auto bytes = SmallCt();
    test::WriteBytes(path, bytes);

    TDicom record;
    std::vector<uint8_t> image;
    // With a second argument the load also hands back the file's bytes, preamble and pixel data
    // included, which the comparison with bytes below checks.
    record.GetFileInfo(path, &image);
    EXPECT_EQ(record.FileName, name);
    EXPECT_EQ(record.FilePath, dir.Path().string() + "/");
    EXPECT_EQ(record.FileSize, static_cast<int32_t>(bytes.size()));
    EXPECT_TRUE(record.IsDicom);
    EXPECT_TRUE(record.HasPreamble);
    EXPECT_EQ(record.Rows, 2);
    EXPECT_EQ(record.PixelDataLength, 8);
    // SmallCt writes no rescale elements. A fresh record has slope 0, so the 1 here comes from the
    // load: a DICOM file without a slope gets the neutral factor.
    EXPECT_EQ(record.RescaleSlope, 1.0f);
    EXPECT_EQ(record.RescaleIntercept, 0.0f);
    EXPECT_EQ(image, bytes);

    int32_t values[4] = {};
    record.GetData(values, 4, true);
    // The last two samples show the sign handling: FF FF is -1 and 00 80 is 0x8000, so -32768.
    // Slope 1 and intercept 0 leave them as they are, although rescaling is on.
    EXPECT_EQ(std::vector<int32_t>(values, values + 4), (std::vector<int32_t>{1, 2, -1, -32768}));
}

TEST(DicomFile, FilesThatAreNotDicom) {
    TempDir dir;
    test::WriteBytes(dir / "text.txt", std::vector<uint8_t>(300, 'x'));
    const struct {
        std::string path;
        int32_t size;
    } cases[] = {
        {(dir / "text.txt").string(), 300},
        {(dir / "missing.dcm").string(), -1},
        {dir.Path().string(), -1},  // a folder
    };
    // The text file can be read, so it keeps its real size of 300 and only IsDicom tells it apart.
    // The missing file and the folder have no size to give and report -1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TDicom record;
        record.GetFileInfo(c.path);
        EXPECT_EQ(record.FileSize, c.size);
        EXPECT_FALSE(record.IsDicom);
        EXPECT_EQ(record.RescaleSlope, 0.0f);
        // The two parts are joined without a separator, so FilePath must keep its trailing slash.
        // The split has to happen for paths that could not be read as well.
        EXPECT_EQ(record.FilePath + record.FileName, c.path);
    }
}

// A path without a folder part: FilePath is empty and the file reopens by name.
TEST(DicomFile, PathWithoutFolder) {
    TempDir dir;
    test::WriteBytes(dir / "slice.dcm", SmallCt());
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    TDicom record;
    record.GetFileInfo("slice.dcm");
    int32_t values[2] = {};
    // GetData opens the file again by FilePath and FileName, here a bare name, so it has to run
    // while the working directory is still the temporary folder. The old directory comes back
    // right after it, since the setting belongs to the whole process.
    record.GetData(values, 2, false);
    std::filesystem::current_path(previous);
    EXPECT_EQ(record.FilePath, "");
    EXPECT_EQ(record.FileName, "slice.dcm");
    EXPECT_EQ(values[1], 2);
}

// A conversion error passes out of GetFileInfo with the file closed.
TEST(DicomFile, ConversionErrorPassesOutAndClosesTheFile) {
    TempDir dir;
    DataSetWriter w;
    w.SopClass().Element(0x0020, 0x0011, "IS", "1x");
    test::WriteBytes(dir / "bad.dcm", w.Bytes());
    // Taken after the file is written and before the load, so a descriptor left open by the
    // throwing GetFileInfo would make the second count larger by one.
    const int before = OpenFileCount();
    TDicom record;
    std::vector<uint8_t> image;
    EXPECT_THROW(record.GetFileInfo((dir / "bad.dcm").string(), &image), EConvertError);
    EXPECT_EQ(OpenFileCount(), before);
    // The caller's buffer is filled only by a load that succeeds, while FileSize is already set
    // when the conversion of "1x" throws.
    EXPECT_TRUE(image.empty());
    EXPECT_EQ(record.FileSize, static_cast<int32_t>(w.Size()));
}

// A file of 2 GiB does not fit the 32-bit size: it is not read at all.
TEST(DicomFile, FileOfTwoGibIsNotDicom) {
    TempDir dir;
    const auto path = dir / "huge.dcm";
    test::WriteBytes(path, SmallCt());
    std::error_code error;
    // 2^31 is 2147483648, one more than the largest int32_t. The shift is done in uint64_t because
    // it would not fit an int. The front of the file is still the valid small image, so size alone
    // is what keeps it from being read.
    std::filesystem::resize_file(path, uint64_t{1} << 31, error);  // sparse on the usual file systems
    if (error) GTEST_SKIP() << "cannot make a 2 GiB file here";
    TDicom record;
    record.GetFileInfo(path.string());
    EXPECT_FALSE(record.IsDicom);
    EXPECT_EQ(record.FileSize, -1);
    EXPECT_EQ(record.ReadProblem, kFileTooLarge);
}

// A file that cannot be read says why; a second load of a good file clears it.
TEST(DicomFile, ReadProblemSaysWhy) {
    TempDir dir;
    test::WriteBytes(dir / "good.dcm", SmallCt());
    std::filesystem::create_directory(dir / "folder");
    const std::string fifo = (dir / "fifo").string();
    // A plain blocking open of a FIFO for reading waits until a writer appears, and none does
    // here. The loader has to notice the file type without such a wait, or this test would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* problem;
    } cases[] = {
        {(dir / "missing.dcm").string(), "No such file or directory"},
        {(dir / "folder").string(), "it is a folder"},
        {fifo, "it is not a regular file"},
        {(dir / "good.dcm" / "x").string(), "Not a directory"},
    };
    TDicom record;
    for (const auto& c : cases) {
        // The good file is loaded before each bad one into the same record. This checks both
        // directions: the reason left by the previous case is cleared, and the good file's size
        // does not survive the next failure.
        record.GetFileInfo((dir / "good.dcm").string());
        EXPECT_TRUE(record.IsDicom);
        EXPECT_EQ(record.ReadProblem, "");
        record.GetFileInfo(c.path);
        EXPECT_EQ(record.ReadProblem, c.problem) << c.path;
        EXPECT_EQ(record.FileSize, -1);
    }
}

// GetData on a file written by the test: raw sample bytes at an offset.
struct DataCase {
    const char* name;
    std::vector<uint8_t> pixels;
    int bytes_per_pixel;
    bool little;
    int pixel_representation;
    // Handed to GetData as its last argument. Slope and intercept are put in the record even when
    // this is false, so a row can show that they are then ignored.
    bool rescale;
    float slope, intercept;
    // One value for each whole sample, so its length also says how many values GetData may write:
    // 3 bytes at 2 bytes per sample give 1.
    std::vector<int32_t> expected;
};

// Worked rows: 20 4E little endian is 0x4E20 = 20000, and times 2 is 40000, which a signed 16-bit
// result could not hold. FF as a signed byte is -1, and times 0.5 is -0.5, which truncates to 0
// and not down to -1. 16 times 3e38 is far past the int32_t range and ends at 2147483647.
const DataCase kDataCases[] = {
    {"8-bit signed C8", {0xC8, 0x05}, 1, true, 1, false, 1, 0, {-56, 5}},
    {"8-bit unsigned C8", {0xC8, 0x05}, 1, false, 0, false, 1, 0, {200, 5}},
    {"16-bit little signed FFFF", {0xFF, 0xFF, 0x34, 0x12}, 2, true, 1, false, 1, 0, {-1, 0x1234}},
    {"16-bit little signed FFFF, intercept -1024", {0xFF, 0xFF}, 2, true, 1, true, 1, -1024, {-1025}},
    {"16-bit little unsigned FFFF", {0xFF, 0xFF}, 2, true, 0, false, 1, 0, {65535}},
    {"16-bit big signed 7FFF 8000", {0x7F, 0xFF, 0x80, 0x00}, 2, false, 1, false, 1, 0, {32767, -32768}},
    {"16-bit big unsigned 8000 keeps bright pixels",
     {0x80, 0x00, 0xFF, 0xFE},
     2,
     false,
     0,
     true,
     1,
     0,
     {32768, 65534}},
    {"20000 x 2 is 40000, not wrapped", {0x20, 0x4E}, 2, true, 0, true, 2, 0, {40000}},
    {"-0.5 truncates to 0, 2.999 to 2", {0xFF, 0x01}, 1, true, 1, true, 0.5f, 0, {0, 0}},
    {"2.999 truncates to 2", {0x01}, 1, true, 0, true, 2.999f, 0, {2}},
    {"rescale off ignores slope and intercept", {0x10, 0x00}, 2, true, 0, false, 3, -7, {16}},
    {"odd length: the trailing byte is no sample", {0x01, 0x00, 0x02}, 2, true, 0, false, 1, 0, {1}},
    {"huge slope saturates", {0x10}, 1, true, 0, true, 3e38f, 0, {2147483647}},
};

TEST(DicomFile, GetDataSamples) {
    TempDir dir;
    for (const auto& c : kDataCases) {
        SCOPED_TRACE(c.name);
        // The filler gives the samples an odd offset, so 16-bit values do not start on an even
        // position in the file. A read that ignored PixelDataPos would deliver EE bytes.
        std::vector<uint8_t> bytes(13, 0xEE);  // something in front of the pixel data
        bytes.insert(bytes.end(), c.pixels.begin(), c.pixels.end());
        test::WriteBytes(dir / "pixels", bytes);
        // The record is filled by hand and not by GetFileInfo, so each row can combine size, byte
        // order and sign freely. These fields are enough for GetData to work.
        TDicom record;
        record.FilePath = dir.Path().string() + "/";
        record.FileName = "pixels";
        record.PixelDataPos = 13;
        record.PixelDataLength = static_cast<int32_t>(c.pixels.size());
        record.BytesPerPixel = c.bytes_per_pixel;
        record.LittleEndian = c.little;
        record.PixelRepresentation = c.pixel_representation;
        record.RescaleSlope = c.slope;
        record.RescaleIntercept = c.intercept;
        // One slot more than there are samples, and the capacity passed below includes it. GetData
        // therefore has room to write there, and only the sample count from PixelDataLength keeps
        // the 12345 in place.
        std::vector<int32_t> values(c.expected.size() + 1, 12345);
        record.GetData(values.data(), values.size(), c.rescale);
        EXPECT_EQ(std::vector<int32_t>(values.begin(), values.end() - 1), c.expected);
        EXPECT_EQ(values.back(), 12345) << "wrote past the samples";
    }
}

// Capacity, files that shrank or went away, and sizes it does not read.
TEST(DicomFile, GetDataNeverWritesPastCapacityAndZeroesWhatIsMissing) {
    TempDir dir;
    const std::vector<uint8_t> pixels = {1, 0, 2, 0, 3, 0, 4, 0};
    test::WriteBytes(dir / "p", pixels);
    TDicom record;
    record.FilePath = dir.Path().string() + "/";
    record.FileName = "p";
    record.BytesPerPixel = 2;
    record.LittleEndian = true;
    record.PixelDataLength = 8;

    std::vector<int32_t> values(4, -9);
    // The capacity of 2 is below the 4 samples of the record, so the capacity decides and the
    // other slots keep their -9.
    record.GetData(values.data(), 2, false);
    EXPECT_EQ(values, (std::vector<int32_t>{1, 2, -9, -9}));

    // 12 bytes promise 6 samples and the file holds 4. Slots 4 and 5 become 0, while 6 and 7 lie
    // past the promised samples and are not touched.
    record.PixelDataLength = 12;  // the file holds fewer samples than the record promises
    values.assign(8, -9);
    record.GetData(values.data(), values.size(), false);
    EXPECT_EQ(values, (std::vector<int32_t>{1, 2, 3, 4, 0, 0, -9, -9}));

    // From offset 3 the file holds 0, 3, 0, 4, 0. The pairs give 0x0300 and 0x0400, and the single
    // byte left over is half a sample, which counts as missing.
    record.PixelDataPos = 3;  // the last sample is cut in half
    values.assign(8, -9);
    record.GetData(values.data(), values.size(), false);
    EXPECT_EQ(values, (std::vector<int32_t>{3 << 8, 4 << 8, 0, 0, 0, 0, -9, -9}));

    std::filesystem::remove(dir / "p");
    values.assign(8, -9);
    record.GetData(values.data(), values.size(), true);
    EXPECT_EQ(values, (std::vector<int32_t>{0, 0, 0, 0, 0, 0, -9, -9}));

    // Sample sizes that GetData does not read leave the buffer as it was, without even the zeros
    // that a missing file gives. A size of 0 must also not be used as a divisor.
    for (const int bytes_per_pixel : {0, 4}) {
        record.BytesPerPixel = bytes_per_pixel;
        values.assign(8, -9);
        record.GetData(values.data(), values.size(), false);
        EXPECT_EQ(values, std::vector<int32_t>(8, -9)) << bytes_per_pixel;
    }
}

TEST(DicomFile, GetHeaderData) {
    TempDir dir;
    const auto bytes = SmallCt();
    test::WriteBytes(dir / "ct.dcm", bytes);
    TDicom record;
    record.GetFileInfo((dir / "ct.dcm").string());
    const auto header_size = static_cast<size_t>(record.PixelDataPos);
    // The header is all that stands before the pixel data value. The tests below need this offset,
    // so a mismatch ends the test here.
    ASSERT_EQ(header_size, bytes.size() - 8);

    std::vector<uint8_t> header(header_size + 1, 0xAA);
    record.GetHeaderData(header.data(), header_size);
    EXPECT_TRUE(std::equal(header.begin(), header.end() - 1, bytes.begin()));
    EXPECT_EQ(header.back(), 0xAA);

    header.assign(header_size + 1, 0xAA);
    record.GetHeaderData(header.data(), 10);  // capacity below PixelDataPos
    EXPECT_TRUE(std::equal(header.begin(), header.begin() + 10, bytes.begin()));
    EXPECT_EQ(header[10], 0xAA);

    // The file shrinks after the record was loaded, and PixelDataPos still has the old value.
    // GetHeaderData reads the file anew: the first 100 bytes come from it and the rest up to the
    // header size is set to 0.
    test::WriteBytes(dir / "ct.dcm", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100));
    header.assign(header_size, 0xAA);
    record.GetHeaderData(header.data(), header.size());
    EXPECT_TRUE(std::equal(header.begin(), header.begin() + 100, bytes.begin()));
    EXPECT_TRUE(std::all_of(header.begin() + 100, header.end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace qv
