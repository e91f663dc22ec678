// Detection: which byte runs make a file DICOM, and which byte order and VR
// mode it reports.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dataset_writer.h"
#include "dicom/dicom.h"

namespace qv {
namespace {

using test::DataSetWriter;

// Feeds hand-built byte runs to CheckDicomFile and compares the five flags it leaves in a TDicom.
// A table covers the combinations of header, byte order and VR mode, with each case building its
// bytes through DataSetWriter or as a plain vector. Two further tests cover the exact end of the
// search range and what a second call on the same record resets. In the table little_endian is
// true only together with is_dicom, so false there does not by itself mean big endian.
struct Flags {
    bool is_dicom, little_endian, implicit_vr, has_meta_header, has_preamble;
};

// The bytes come from a function, so they are built when the case runs. The expected flags are
// filled by position, so a change in the order of the fields in Flags would silently alter the
// table.
struct DetectCase {
    const char* name;
    std::function<std::vector<uint8_t>()> bytes;
    Flags expected;
};

std::vector<uint8_t> MetaHeaderThen(DataSetWriter data_set) {
    DataSetWriter file;
    // A storage class stands in the meta header at (0002,0002), whatever SOP class the data set
    // names.
    file.Preamble().Element(0x0002, 0x0002, "UI", std::string(test::kCtImageStorage) + '\0');
    file.Element(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1\0");
    file.Raw(data_set.Bytes());
    return file.Bytes();
}

const DetectCase kDetectCases[] = {
    {"meta header then explicit VR little endian",
     [] { return MetaHeaderThen(std::move(DataSetWriter().SopClass().US(0x0028, 0x0010, 4))); },
     {true, true, false, true, true}},
    {"headerless implicit VR little endian",
     [] { return DataSetWriter(true, true).SopClass().US(0x0028, 0x0010, 4).Bytes(); },
     {true, true, true, false, false}},
    {"explicit VR big endian",
     [] { return DataSetWriter(false, false).SopClass().US(0x0028, 0x0010, 4).Bytes(); },
     {true, false, false, false, false}},
    {"only the meta header names a storage class",
     [] {
         // The storage class in the meta header is not enough: with another class under
         // (0008,0016) the file is not reported as DICOM.
         DataSetWriter data_set;
         data_set.Element(0x0008, 0x0016, "UI", "1.2.840.10008.3.1.2.3.3\0");  // not a storage class
         return MetaHeaderThen(std::move(data_set));
     },
     {false, false, false, true, true}},
    {"the final full stop of the search text must match",
     [] { return DataSetWriter().SopClass("1.2.840.10008.5.1.4.1.12").US(0x0028, 0x0010, 4).Bytes(); },
     {false, false, false, false, false}},
    {"a big endian SOP Class UID decides over a later little endian one",
     [] {
         // The big endian element comes first in the bytes and settles the order; if the later one
         // counted, little_endian would be true.
         DataSetWriter big(false, false);
         big.SopClass();
         return DataSetWriter().Raw(big.Bytes()).SopClass().Bytes();
     },
     {true, false, false, false, false}},
    {"a storage UID under another tag moves the VR test to that element",
     [] {
         // Referenced SOP Class UID in explicit VR, no SOP Class UID: the
         // "UI" after its tag makes the VR explicit although nothing matched.
         return DataSetWriter(true, true)
             .Raw("xxxx")  // bytes 4 and 5 would otherwise decide
             .Raw(DataSetWriter().Element(0x0008, 0x1150, "UI", "1.2.840.10008.5.1.4.1.1.2\0").Bytes())
             .Raw("tail")
             .Bytes();
     },
     {false, false, false, false, false}},
    {"without any match bytes 4 and 5 of the file decide the VR",
     [] { return std::vector<uint8_t>{0, 0, 0, 0, 'U', 'I', 0, 0}; },
     {false, false, false, false, false}},
    {"fewer than 6 bytes: implicit VR",
     [] {
         // Bytes 4 and 5 do not exist here, so the VR test has nothing to read. The letters at
         // offset 0 set neither the meta header nor the preamble flag.
         return std::vector<uint8_t>{'D', 'I', 'C', 'M'};
     },
     {false, false, true, false, false}},
    {"a match fewer than 8 bytes into the data is passed over",
     [] {
         // A match at offset 0 has no room before it for the 8 bytes of tag, VR and length. The VR
         // then falls to bytes 4 and 5, which are "84" and not a VR, hence implicit.
         std::string bytes = "1.2.840.10008.5.1.4.1.1.2 and some more bytes after it";
         return std::vector<uint8_t>(bytes.begin(), bytes.end());
     },
     {false, false, true, false, false}},
    {"empty data", [] { return std::vector<uint8_t>{}; }, {false, false, true, false, false}},
};

TEST(DicomDetect, FlagsFollowTheStorageSopClassUid) {
    for (const auto& c : kDetectCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = c.bytes();
        const auto data = test::ExactCopy(bytes);
        TDicom record;
        record.CheckDicomFile(data.get(), static_cast<int32_t>(bytes.size()));
        EXPECT_EQ(record.IsDicom, c.expected.is_dicom);
        EXPECT_EQ(record.LittleEndian, c.expected.little_endian);
        EXPECT_EQ(record.ImplicitVR, c.expected.implicit_vr);
        EXPECT_EQ(record.HasMetaHeader, c.expected.has_meta_header);
        EXPECT_EQ(record.HasPreamble, c.expected.has_preamble);
    }
}

// The search stops 24 bytes before the end: a UID that ends the data exactly
// is not found, one byte more after it and it is.
TEST(DicomDetect, SearchTextMustStartBeforeCountMinus24) {
    // An 8-byte header puts the text at offset 8. With 32 bytes in all the limit is 32 - 24 = 8
    // and offset 8 is out; with 33 it is 9 and offset 8 is in.
    for (const size_t trailing : {0u, 1u}) {
        DataSetWriter w;
        w.Header(0x0008, 0x0016, "UI", 24).Raw("1.2.840.10008.5.1.4.1.1.");
        w.Raw(std::string(trailing, 'x'));
        const auto data = test::ExactCopy(w.Bytes());
        TDicom record;
        record.CheckDicomFile(data.get(), static_cast<int32_t>(w.Size()));
        EXPECT_EQ(record.IsDicom, trailing == 1) << "trailing bytes: " << trailing;
    }
}

// Detection resets its own flags on every call and touches nothing else.
TEST(DicomDetect, ResetsOnlyItsOwnFlags) {
    TDicom record;
    // Neither value is a detection flag; both differ from what a cleared record would hold, so a
    // reset would show.
    record.IsRGB = true;
    record.Rows = 7;
    const auto dicom = DataSetWriter().SopClass().Bytes();
    record.CheckDicomFile(dicom.data(), static_cast<int32_t>(dicom.size()));
    // The flag has to be true first, or finding it false after the second call would prove
    // nothing.
    ASSERT_TRUE(record.IsDicom);
    // These bytes hold no storage UID, so a flag still true afterwards could only be left over
    // from the first call.
    const std::vector<uint8_t> other(200, 'x');
    record.CheckDicomFile(other.data(), static_cast<int32_t>(other.size()));
    EXPECT_FALSE(record.IsDicom);
    EXPECT_FALSE(record.LittleEndian);
    EXPECT_TRUE(record.IsRGB);
    EXPECT_EQ(record.Rows, 7);
}

}  // namespace
}  // namespace qv
