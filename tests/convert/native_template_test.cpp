// A compressed template's native image: the meta group names explicit VR
// little endian with its group length recomputed, the data set is the
// template's up to group 7FE0, the Extended Offset Table and the group's
// length are gone, the samples are native, and what follows the encapsulated
// pixel data stays.
#include "series/native_template.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dataset_writer.h"
#include "dicom/dicom.h"

namespace qv::convert {
namespace native_template_test {

using test::DataSetWriter;

// Shared by the file's Rows and Columns elements and by the source description, so both give 2 x 3
// samples of 16 bits, 12 bytes in all.
constexpr int32_t kRows = 2, kColumns = 3;

std::vector<uint8_t> CompressedFile() {
    DataSetWriter meta;
    meta.Preamble();
    // The meta elements are gathered apart from the preamble because the group length element
    // precedes them and needs their total size.
    DataSetWriter group;
    // The explicit length 2 keeps the leading NUL, which would otherwise end the string at once.
    group.Element(0x0002, 0x0001, "OB", std::string("\0\1", 2));
    group.Element(0x0002, 0x0002, "UI", std::string("1.2.840.10008.5.1.4.1.1.2\0", 26));
    group.Element(0x0002, 0x0003, "UI", "1.2.3.4");
    group.Element(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.4.70");
    group.Element(0x0002, 0x0012, "UI", "1.2.3.5 ");
    meta.Element(0x0002, 0x0000, "UL", DataSetWriter().U32(static_cast<uint32_t>(group.Size())).Bytes());
    meta.Raw(group.Bytes());

    DataSetWriter data;
    data.SopClass();
    data.US(0x0028, 0x0010, kRows).US(0x0028, 0x0011, kColumns).US(0x0028, 0x0100, 16);
    data.Element(0x7FE0, 0x0000, "UL", DataSetWriter().U32(60).Bytes());
    data.Element(0x7FE0, 0x0001, "OV", std::string(8, '\0'));
    data.Element(0x7FE0, 0x0002, "OV", std::string(8, '\1'));
    // The undefined length means that the value is split into items: an empty offset table, then
    // one four-byte fragment.
    data.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Item(0).Item(4).Raw("JPEG");
    // The sequence delimiter closes the undefined length. Without it nothing would mark where the
    // pixel data ends and the trailing element begins.
    data.U16(0xFFFE).U16(0xE0DD).U32(0);
    data.Element(0xFFFC, 0xFFFC, "OB", "PADS");
    std::vector<uint8_t> file = meta.Bytes();
    file.insert(file.end(), data.Bytes().begin(), data.Bytes().end());
    return file;
}

// Matches raw bytes at any offset, not parsed elements, so a hit inside a value counts too. The
// view carries its length, so the sought bytes may include NULs.
bool Holds(const dicom::ByteBuffer& image, std::string_view bytes) {
    return std::search(image.begin(), image.end(), bytes.begin(), bytes.end()) != image.end();
}

TEST(NativeTemplate, TheNativeImageOfACompressedTemplate) {
    const std::vector<uint8_t> file = CompressedFile();
    TDicom record;
    record.CheckDicomFile(file.data(), static_cast<int32_t>(file.size()));
    ASSERT_TRUE(record.IsDicom);
    record.GetHeaderInfo(file.data(), static_cast<int32_t>(file.size()));
    ASSERT_EQ(record.StructureProblem, "");
    // Fatal, as the positions read here describe the source below.
    ASSERT_GT(record.EncapsulatedPixelDataPos, 0);
    EXPECT_EQ(record.PixelDataPos, 0);

    CompressedSource source;
    source.transfer_syntax = "1.2.840.10008.1.2.4.70";
    // The group length element takes 12 bytes: tag 4, VR 2, length 2, value 4. Its value starts at
    // offset 8, and one byte of it is enough only while the meta group stays under 256 bytes.
    source.meta_end = kPreambleAndMark + 12 + static_cast<int64_t>(file[kPreambleAndMark + 8]);
    source.pixel_group = record.PixelGroupPos;
    source.pixel_data = record.EncapsulatedPixelDataPos;
    source.pixel_data_end = record.EncapsulatedPixelDataEnd;
    source.rows = kRows;
    source.columns = kColumns;
    dicom::ByteBuffer image;
    int64_t samples_at = 0;
    ASSERT_EQ(NativeImage(file, source, image, samples_at), "");
    // NativeImage reports where the samples belong, and the caller writes them there.
    std::fill(image.begin() + samples_at, image.begin() + samples_at + source.SampleBytes(), uint8_t{7});

    const FileMeta meta = ReadFileMeta(image);
    EXPECT_EQ(meta.transfer_syntax, "1.2.840.10008.1.2.1");
    // The low two bytes of the little endian group length, enough for a group under 65536 bytes.
    const int64_t group_length = image[kPreambleAndMark + 8] | image[kPreambleAndMark + 9] << 8;
    TDicom native;
    native.CheckDicomFile(image.data(), static_cast<int32_t>(image.size()));
    native.GetHeaderInfo(image.data(), static_cast<int32_t>(image.size()));
    EXPECT_EQ(native.StructureProblem, "");
    EXPECT_FALSE(native.ImplicitVR);
    EXPECT_EQ(native.PixelDataPos, samples_at);
    EXPECT_EQ(native.PixelDataLength, kRows * kColumns * 2);
    // An explicit VR header with a 32-bit length takes 12 bytes, so the group must start directly
    // with the pixel data element.
    EXPECT_EQ(native.PixelGroupPos, samples_at - 12);  // the group length and offset tables are gone
    // The group length counts the meta group's bytes after it, the new syntax's UID among them.
    EXPECT_EQ(kPreambleAndMark + 12 + group_length,
              native.PixelGroupPos - (record.PixelGroupPos - source.meta_end));
    EXPECT_FALSE(Holds(image, "JPEG"));
    // Tag (7FE0,0001) as little endian bytes; the length 4 keeps the final NUL in the search.
    EXPECT_FALSE(Holds(image, std::string("\xE0\x7F\x01\x00", 4)));
    EXPECT_TRUE(Holds(image, "PADS"));
    EXPECT_EQ(std::string(image.end() - 4, image.end()), "PADS");
}

TEST(NativeTemplate, PartsThatDoNotLieWhereTheyWereReadAreRefused) {
    const std::vector<uint8_t> file = CompressedFile();
    CompressedSource source;
    source.meta_end = 200;
    source.pixel_group = 300;
    source.pixel_data = 300;
    // One byte past the end of the file, the smallest overrun.
    source.pixel_data_end = static_cast<int64_t>(file.size()) + 1;
    dicom::ByteBuffer image;
    int64_t samples_at = 0;
    EXPECT_EQ(NativeImage(file, source, image, samples_at), "its pixel data does not lie where it was read");
    // Offset 20 falls inside the 128-byte preamble. The pixel data end is still out of range, so
    // this message also shows that the meta group is checked first.
    source.meta_end = 20;
    EXPECT_EQ(NativeImage(file, source, image, samples_at), "it has no file meta group");
}

}  // namespace native_template_test
}  // namespace qv::convert
