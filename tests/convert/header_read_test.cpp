// Reading a template's header and what follows its samples, never the samples
// themselves, gives what reading the file whole gives: the same record, the
// same meta group and the same bytes around the samples, however the reads
// fall. Real files from pydicom and nibabel are read in blocks of every size
// from 1 byte, so each element header meets a block's end somewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "dataset_writer.h"
#include "dicom/file_bytes.h"
#include "record_text.h"
#include "series/file_layout.h"
#include "series/series_import.h"
#include "series/template_copy.h"
#include "test_support.h"
#include "ui/runtime.h"

namespace qv::convert {
namespace {

namespace fs = std::filesystem;

// What each way of reading gives: the record (or the conversion error it
// raised), the meta group, the skip reason, and the kept head and tail.
struct Reading {
    std::string record;
    std::string meta;
    std::string reason;
    std::vector<uint8_t> head, tail;
    int64_t bytes_read = -1;
    friend bool operator==(const Reading&, const Reading&) = default;
};

std::string MetaText(const FileMeta& meta) {
    return std::to_string(meta.present) + " " + std::to_string(meta.media_storage_sop_instance_uid.offset) +
           " " + std::to_string(meta.media_storage_sop_instance_uid.length) + " " + meta.transfer_syntax;
}

Reading ReadWhole(const fs::path& path) {
    Reading r;
    auto record = std::make_shared<TDicom>();
    std::vector<uint8_t> image;
    try {
        record->GetFileInfo(path.string(), &image);
    } catch (const EConvertError& error) {
        r.record = std::string("error: ") + error.what();
        return r;
    }
    r.record = test::RecordText(*record);
    r.meta = MetaText(ReadFileMeta(image));
    r.reason = UnreadableReason(*record, image);
    if (r.reason.empty()) {
        const auto size = static_cast<int64_t>(image.size());
        const int64_t head = std::clamp<int64_t>(record->PixelDataPos, 0, size);
        const int64_t tail = std::clamp<int64_t>(head + SampleBytes(*record), head, size);
        r.head.assign(image.begin(), image.begin() + head);
        r.tail.assign(image.begin() + tail, image.end());
    }
    return r;
}

Reading ReadAsNeeded(const fs::path& path, int64_t block) {
    Reading r;
    auto record = std::make_shared<TDicom>();
    dicom::FileBytes file(path.string(), block);
    try {
        record->GetFileInfo(file);
    } catch (const EConvertError& error) {
        r.record = std::string("error: ") + error.what();
        return r;
    }
    r.record = test::RecordText(*record);
    const FileMeta meta = ReadFileMeta(file);
    r.meta = MetaText(meta);
    r.reason = UnreadableReason(*record, meta, file.Length());
    if (r.reason.empty()) {
        TemplateCopy copy = KeepTemplate(record, file);
        EXPECT_FALSE(copy.Empty()) << path;
        // The bytes around the samples, as the writer reads them back from the file.
        dicom::ByteBuffer image;
        EXPECT_TRUE(copy.Rebuild(image)) << path;
        r.head.assign(image.begin(), image.begin() + copy.samples_begin);
        r.tail.assign(image.begin() + copy.samples_end, image.end());
    }
    r.bytes_read = file.BytesRead();
    return r;
}

void ExpectSameReading(const fs::path& path, const std::vector<int64_t>& blocks) {
    const Reading whole = ReadWhole(path);
    for (const int64_t block : blocks) {
        Reading as_needed = ReadAsNeeded(path, block);
        as_needed.bytes_read = -1;
        EXPECT_EQ(as_needed, whole) << path << " read in blocks of " << block;
    }
}

std::vector<fs::path> RealDicomFiles() {
    std::vector<fs::path> files;
    const fs::path pydicom = test::PydicomTestFiles(), nibabel = test::NibabelTestFiles();
    for (const fs::path& folder :
         {pydicom, nibabel.empty() ? fs::path() : nibabel / ".." / "nicom" / "tests" / "data"}) {
        if (folder.empty() || !fs::is_directory(folder)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file() && entry.file_size() < (8 << 20)) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(HeaderRead, RealFilesGiveWhatAWholeReadGives) {
    const std::vector<fs::path> files = RealDicomFiles();
    if (files.empty()) GTEST_SKIP() << "pydicom's test files are not installed";
    int templates = 0;
    for (const fs::path& path : files) {
        ExpectSameReading(path, {1, 7, 64, 200, 213, 4096, dicom::FileBytes::kBlock});
        templates += ReadWhole(path).reason.empty();
    }
    EXPECT_GT(templates, 10) << "too few files that can be templates to show anything";
}

// A 16-bit image of rows x columns after the given elements.
std::vector<uint8_t> Image(test::DataSetWriter data, uint16_t rows, uint16_t columns, uint32_t pixel_length,
                           const std::string& after = "") {
    data.US(0x0028, 0x0010, rows).US(0x0028, 0x0011, columns).US(0x0028, 0x0100, 16);
    data.Header(0x7FE0, 0x0010, "OW", pixel_length);
    std::vector<uint8_t> bytes = data.Bytes();
    if (pixel_length != 0xFFFFFFFF) {
        for (uint32_t i = 0; i < pixel_length; ++i) bytes.push_back(static_cast<uint8_t>(i * 7 + 3));
    } else {
        bytes.resize(bytes.size() + size_t{rows} * columns * 2, 0x11);
    }
    bytes.insert(bytes.end(), after.begin(), after.end());
    return bytes;
}

test::DataSetWriter WithMeta(size_t meta_padding = 0) {
    test::DataSetWriter data;
    data.Preamble();
    data.Element(0x0002, 0x0001, "OB", std::string(2 + meta_padding, '\0'));
    data.Element(0x0002, 0x0003, "UI", "1.2.3.4.5.6.7.8");
    data.Element(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
    return data;
}

// Files whose reads reach past the first block or into the samples, with the
// default block and a few small ones.
TEST(HeaderRead, FilesThatNeedMoreThanTheFirstBlock) {
    const test::TempDir dir;
    const std::string trailing = std::string("\xFC\xFF\xFC\xFF", 4) + "OB" + std::string(6, '\0');
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    test::DataSetWriter long_header = WithMeta();
    long_header.SopClass().Element(0x0029, 0x1010, "OB", std::string(70000, 'x'));
    test::DataSetWriter late_sop_class = WithMeta();
    late_sop_class.Element(0x0029, 0x1010, "OB", std::string(70000, '1')).SopClass();
    test::DataSetWriter plain = WithMeta();
    plain.SopClass().Element(0x0020, 0x0013, "IS", "7 ");
    const std::vector<Case> cases = {
        {"header longer than a block", Image(long_header, 16, 16, 512)},
        {"SOP Class UID after a block", Image(late_sop_class, 16, 16, 512)},
        {"meta group longer than a block", Image(WithMeta(70000).SopClass(), 16, 16, 512)},
        {"undefined pixel data length", Image(plain, 16, 16, 0xFFFFFFFF)},
        {"pixel data longer than the samples", Image(plain, 16, 16, 600, trailing)},
        {"elements after the samples", Image(plain, 300, 300, 180000,
                                             trailing + "\x20\x00\x13\x00IS\x02\x00"
                                                        "9 ")},
        {"pixel data past the end", Image(plain, 300, 300, 500000)},
        {"no storage UID", Image(test::DataSetWriter(), 300, 300, 180000)},
        {"shorter than the preamble", std::vector<uint8_t>(100, 'D')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / "file.dcm";
        std::vector<uint8_t> bytes = c.bytes;
        if (std::string(c.name) == "pixel data past the end") bytes.resize(bytes.size() - 400000);
        test::WriteBytes(path, bytes);
        ExpectSameReading(path, {1, 100, 4096, dicom::FileBytes::kBlock});
    }
}

// The point of it: a template's samples are not read with its header.
TEST(HeaderRead, ATemplatesSamplesAreNotRead) {
    const test::TempDir dir;
    test::DataSetWriter data = WithMeta();
    data.SopClass().Element(0x0020, 0x0013, "IS", "7 ");
    const fs::path path = dir / "ct.dcm";
    test::WriteBytes(path, Image(data, 512, 512, 512 * 512 * 2));
    const Reading reading = ReadAsNeeded(path, dicom::FileBytes::kBlock);
    ASSERT_EQ(reading.reason, "");
    EXPECT_LE(reading.bytes_read, dicom::FileBytes::kBlock) << "of " << fs::file_size(path);
    ExpectSameReading(path, {dicom::FileBytes::kBlock});
}

// A template cut short after it was opened (another program rewriting it) is
// refused with the reason, never kept with a head and no tail.
TEST(HeaderRead, AFileCutShortWhileReadIsRefused) {
    const test::TempDir dir;
    test::DataSetWriter data = WithMeta();
    data.SopClass().Element(0x0020, 0x0013, "IS", "7 ");
    const fs::path path = dir / "ct.dcm";
    const std::vector<uint8_t> bytes =
        Image(data, 300, 300, 300 * 300 * 2, "\xFC\xFF\xFC\xFFOB" + std::string(6, '\0'));
    for (const int64_t cut : {int64_t{1000}, static_cast<int64_t>(bytes.size()) - 4}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        test::WriteBytes(path, bytes);
        auto record = std::make_shared<TDicom>();
        dicom::FileBytes file(path.string(), 4096);
        fs::resize_file(path, static_cast<uintmax_t>(cut));
        record->GetFileInfo(file);
        EXPECT_EQ(record->ReadProblem, "it ended while being read");
        EXPECT_TRUE(KeepTemplate(record, file).Empty());
    }
}

}  // namespace
}  // namespace qv::convert
