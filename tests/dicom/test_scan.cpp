// The header scanner and its attribute table on small hand-built data sets:
// which elements are taken, which occurrence wins, and how values convert.
#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>

#include "dataset_writer.h"
#include "scan_written.h"
#include "dicom/dicom.h"
#include "ui/runtime.h"

namespace qv {
namespace {

using test::DataSetWriter;

// Runs detection and the scan on exactly the writer's bytes.
void Scan(TDicom& record, const DataSetWriter& w) {
    // The record is not reset here, so what an earlier call left in it takes part in the next
    // scan. SecondScanOverTheSameRecord relies on that; the other tests start with a fresh TDicom.
    test::ScanWritten(record, w);
}

// One way to spell a data set. The two flags go to the DataSetWriter constructor in this order,
// and `name` only labels a failing case.
struct Encoding {
    const char* name;
    bool little, implicit;
};
// DICOM defines no implicit VR big endian encoding, so these three pairs cover the byte orders and
// VR forms. Each case of kScanCases is run through them.
const Encoding kEncodings[] = {
    {"explicit little", true, false}, {"implicit little", true, true}, {"explicit big", false, false}};

// A case builds its data set after the SOP Class UID and checks the record;
// `at` holds value offsets the builder noted.
struct ScanCase {
    const char* name;
    bool explicit_little_only;  // the case spells explicit little endian bytes inside a value
    // `build` and `check` share nothing but `at`: the offsets are pushed in the order in which
    // `check` indexes them, so a push added in the middle shifts the later indexes.
    std::function<void(DataSetWriter&, std::vector<size_t>& at)> build;
    std::function<void(const TDicom&, const std::vector<size_t>& at)> check;
};

// Filler for the length limit. The first 190 characters plus the 10 bytes of HiddenModality give a
// value of 200 bytes, and the first 191 give 201.
const std::string k200(200, 'A');
const std::string k201(201, 'A');

// An explicit VR little endian Modality element spelled inside another value.
std::string HiddenModality() {
    // The explicit length 10 keeps the zero bytes; built from the literal alone, the string would
    // stop after \x08. The literal is split before CS because C is a hex digit, and \x00 would
    // otherwise swallow it.
    return std::string(
        "\x08\x00\x60\x00"
        "CS\x02\x00"
        "MR",
        10);
}

// Expectations must hold in all three encodings, so offsets are noted through the writer instead
// of being written as numbers: the same element can have its value at another place when the
// header form changes.
const ScanCase kScanCases[] = {
    {"a 200-byte value is taken and skipped whole", false,
     [](DataSetWriter& w, auto& at) {
         // NextValueOffset has to be asked before the element is written, because it tells where
         // the value of the element about to be added will start.
         at.push_back(w.NextValueOffset());
         w.Element(0x0010, 0x0010, "PN", k200.substr(0, 190) + HiddenModality());
     },
     [](const TDicom& r, const auto& at) {
         // After the 190 filler characters comes the hidden tag, whose bytes are 08 00, so 191
         // characters are kept. The length checked below is still that of the whole value, 200.
         EXPECT_EQ(r.PatientName, k200.substr(0, 190) + "\x08");  // the text ends at the first zero byte
         EXPECT_EQ(r.PatientNamePos, static_cast<int32_t>(at[0]));
         EXPECT_EQ(r.PatientNameLength, 200);
         // A walk that stepped into the value instead of over it could meet the hidden element and
         // store MR here.
         EXPECT_EQ(r.Modality, "");
     }},
    {"a 201-byte value is not taken, and is skipped whole", false,
     [](DataSetWriter& w, auto&) { w.Element(0x0010, 0x0010, "PN", k200.substr(0, 191) + HiddenModality()); },
     [](const TDicom& r, const auto&) {
         EXPECT_EQ(r.PatientName, "");
         // A value over the limit leaves no trace: neither the text nor its offset is stored, yet
         // its full length is still used to find the next element.
         EXPECT_EQ(r.PatientNamePos, 0);
         EXPECT_EQ(r.Modality, "");
     }},
    {"a value of length 0 is not taken; a later occurrence fills the field", false,
     [](DataSetWriter& w, auto& at) {
         w.Element(0x0020, 0x0011, "IS", "");  // no conversion error either
         w.Element(0x0010, 0x0010, "PN", "");
         at.push_back(w.NextValueOffset());
         w.Element(0x0010, 0x0010, "PN", "DOE");
     },
     [](const TDicom& r, const auto& at) {
         // An empty text handed to the number conversion would raise EConvertError and end the
         // scan. Length 0 is turned away before that, so the names behind it are still reached.
         EXPECT_EQ(r.SeriesNumber, 0);
         EXPECT_EQ(r.PatientName, "DOE");
         EXPECT_EQ(r.PatientNamePos, static_cast<int32_t>(at[0]));
     }},
    {"trailing blanks and zero pads", false,
     [](DataSetWriter& w, auto&) {
         w.Element(0x0008, 0x0060, "CS", "AB  ");
         w.Element(0x0008, 0x0070, "LO", "AB   ");
         // The length argument is what puts the zero byte into the value; a string made from the
         // plain literal would end before it.
         w.Element(0x0008, 0x0080, "LO", std::string("ABC\0", 4));
         w.Element(0x0008, 0x1010, "SH", " ");
         w.Element(0x0008, 0x1090, "LO", std::string("AB \0", 4));  // the zero is last: no blank is removed
         w.Element(0x0010, 0x0020, "LO", std::string("A\0  ", 4));
     },
     [](const TDicom& r, const auto&) {
         EXPECT_EQ(r.Modality, "AB");
         // Only two blanks are taken off the end: three blanks after AB leave one, while the two
         // blanks of Modality above vanish entirely.
         EXPECT_EQ(r.Manufacturer, "AB ");
         EXPECT_EQ(r.InstitutionName, "ABC");
         EXPECT_EQ(r.StationName, "");
         EXPECT_EQ(r.ManufacturerModelName, "AB ");
         EXPECT_EQ(r.PatientID, "A");
     }},
    {"an empty first text leaves the field open and a later one moves the offset", false,
     [](DataSetWriter& w, auto& at) {
         // Two zero bytes have a length above 0 but give an empty text, so the field still counts
         // as unfilled and the next occurrence is accepted. The third comes too late, and the
         // offset stays with the second.
         w.Element(0x0008, 0x0018, "UI", std::string("\0\0", 2));
         at.push_back(w.NextValueOffset());
         w.Element(0x0008, 0x0018, "UI", "1.2.3\0");
         w.Element(0x0008, 0x0018, "UI", "4.5.6\0");
     },
     [](const TDicom& r, const auto& at) {
         EXPECT_EQ(r.SOPInstanceUID, "1.2.3");
         EXPECT_EQ(r.SOPInstanceUIDPos, static_cast<int32_t>(at[0]));
     }},
    {"a Series Instance UID nested in a sequence before the data set's own is not taken", false,
     [](DataSetWriter& w, auto& at) {
         // The nested data set has to be spelled in the encoding of the outer one, which is why it
         // comes from Like() and not from a default writer.
         DataSetWriter item = w.Like();
         item.Element(0x0020, 0x000E, "UI", "1.2.3\0");
         // The sequence length counts the item's own header too: 4 bytes of tag and 4 of length in
         // front of the item's content, hence the 8.
         w.Header(0x0008, 0x1115, "SQ", static_cast<uint32_t>(item.Size() + 8));
         w.Item(static_cast<uint32_t>(item.Size())).Raw(item.Bytes());
         at.push_back(w.NextValueOffset());
         w.Element(0x0020, 0x000E, "UI", "4.5.6\0");
     },
     [](const TDicom& r, const auto& at) {
         EXPECT_EQ(r.SeriesInstanceUID, "4.5.6");
         EXPECT_EQ(r.SeriesInstanceUIDPos, static_cast<int32_t>(at[0]));
     }},
    {"Related Series Sequence of at most 200 bytes is skipped with what it holds", false,
     [](DataSetWriter& w, auto&) {
         DataSetWriter item = w.Like();
         item.Element(0x0020, 0x000E, "UI", "1.2.3\0");
         // The nested UID comes first in the file, so it would win by the rule of the first text
         // if the scan looked into this sequence. The sequence is far below 200 bytes, so it is
         // passed over as one value.
         w.Header(0x0008, 0x1250, "SQ", static_cast<uint32_t>(item.Size() + 8));
         w.Item(static_cast<uint32_t>(item.Size())).Raw(item.Bytes());
         w.Element(0x0020, 0x000E, "UI", "4.5.6\0");
     },
     [](const TDicom& r, const auto&) { EXPECT_EQ(r.SeriesInstanceUID, "4.5.6"); }},
    {"Instance Number 0 then 5 gives 5; 5 then 7 keeps 5", false,
     [](DataSetWriter& w, auto& at) {
         // For this field 0 means not yet found. The first occurrence is converted but leaves the
         // field open, 5 fills it and moves the offset, and 7 finds it taken.
         w.Element(0x0020, 0x0013, "IS", "0 ");
         at.push_back(w.NextValueOffset());
         w.Element(0x0020, 0x0013, "IS", "5 ");
         w.Element(0x0020, 0x0013, "IS", "7 ");
     },
     [](const TDicom& r, const auto& at) {
         EXPECT_EQ(r.InstanceNumber, 5);
         EXPECT_EQ(r.InstanceNumberPos, static_cast<int32_t>(at[0]));
     }},
    {"Series and Acquisition Number: the first occurrence wins", false,
     [](DataSetWriter& w, auto& at) {
         at.push_back(w.NextValueOffset());
         w.Element(0x0020, 0x0011, "IS", "-3");
         // Unlike Instance Number, a 0 here is a final answer: the 4 written below must not
         // replace it. The rule therefore cannot be a test for a field that is still 0.
         w.Element(0x0020, 0x0012, "IS", "0 ");
         w.Element(0x0020, 0x0011, "IS", "9 ");
         w.Element(0x0020, 0x0012, "IS", "4 ");
     },
     [](const TDicom& r, const auto& at) {
         EXPECT_EQ(r.SeriesNumber, -3);
         EXPECT_EQ(r.SeriesNumberPos, static_cast<int32_t>(at[0]));
         EXPECT_EQ(r.AcquisitionNumber, 0);
     }},
    {"Window Center 40\\400 gives 40, Window Width -20.7 gives -20", false,
     [](DataSetWriter& w, auto& at) {
         at.push_back(w.NextValueOffset());
         w.Element(0x0028, 0x1050, "DS", "40\\400");
         at.push_back(w.NextValueOffset());
         w.Element(0x0028, 0x1051, "DS", "-20.7 ");
         w.Element(0x0028, 0x1050, "DS", "90");
         w.Element(0x0028, 0x1051, "DS", "90");
     },
     [](const TDicom& r, const auto& at) {
         // Of several values the text before the first backslash is converted. The length checked
         // below remains that of the whole text, 6 characters for 40\400.
         EXPECT_EQ(r.WindowCenter, 40);
         EXPECT_EQ(r.WindowCenterPos, static_cast<int32_t>(at[0]));
         EXPECT_EQ(r.WindowCenterLength, 6);
         // The fraction is cut toward zero: -20.7 gives -20, where rounding down or to nearest
         // would give -21.
         EXPECT_EQ(r.WindowWidth, -20);
         EXPECT_EQ(r.WindowWidthPos, static_cast<int32_t>(at[1]));
         EXPECT_EQ(r.WindowWidthLength, 6);
     }},
    {"a Window Center of blanks stores nothing and ends the search", false,
     [](DataSetWriter& w, auto&) {
         // Two blanks trim to an empty text, which is not converted and so raises no error. The
         // element still counts as found: 50 is ignored and the offset stays 0.
         w.Element(0x0028, 0x1050, "DS", "  ");
         w.Element(0x0028, 0x1050, "DS", "50");
     },
     [](const TDicom& r, const auto&) {
         EXPECT_EQ(r.WindowCenter, 0);
         EXPECT_EQ(r.WindowCenterPos, 0);
     }},
    {"Rows met twice: the first holds", false,
     [](DataSetWriter& w, auto& at) {
         at.push_back(w.NextValueOffset());
         w.US(0x0028, 0x0010, 512);
         w.US(0x0028, 0x0011, 512);
         w.US(0x0028, 0x0010, 64);
     },
     [](const TDicom& r, const auto& at) {
         EXPECT_EQ(r.Rows, 512);
         EXPECT_EQ(r.RowsPos, static_cast<int32_t>(at[0]));
         EXPECT_EQ(r.Columns, 512);
     }},
    {"an Icon Image Sequence does not replace the image's description", false,
     [](DataSetWriter& w, auto& at) {
         w.Element(0x0028, 0x0004, "CS", "MONOCHROME2 ");
         // This 0 equals the field's default, so a test on the value could not tell that it was
         // read. The icon's 1 must be refused all the same.
         w.US(0x0028, 0x0006, 0);
         at.push_back(w.NextValueOffset());
         w.US(0x0028, 0x0010, 24);
         at.push_back(w.NextValueOffset());
         w.US(0x0028, 0x0011, 32);
         w.US(0x0028, 0x0100, 16);
         w.US(0x0028, 0x0101, 12);
         w.US(0x0028, 0x0102, 11);
         w.US(0x0028, 0x0103, 1);
         // The icon: 4 x 6 RGB of 8 bits, planar, in an item of undefined-length sequence.
         DataSetWriter icon = w.Like();
         // Each description value of the icon differs from the image's, so a single one that
         // leaked into the record would fail a check below.
         icon.Element(0x0028, 0x0004, "CS", "RGB ");
         icon.US(0x0028, 0x0006, 1);
         icon.US(0x0028, 0x0010, 4);
         icon.US(0x0028, 0x0011, 6);
         icon.US(0x0028, 0x0100, 8);
         icon.US(0x0028, 0x0101, 8);
         icon.US(0x0028, 0x0102, 7);
         icon.US(0x0028, 0x0103, 0);
         icon.Element(0x7FE0, 0x0010, "OB", std::string(4 * 6 * 3, '\x10'));
         // The length 0xFFFFFFFF means undefined: the sequence ends at its delimiter, not after a
         // counted number of bytes.
         w.Header(0x0088, 0x0200, "SQ", 0xFFFFFFFF);
         w.Item(static_cast<uint32_t>(icon.Size())).Raw(icon.Bytes());
         // The Sequence Delimitation Item (FFFE,E0DD) with length 0 closes the sequence. Without
         // it the image's own Pixel Data would still be read as part of the icon sequence.
         w.U16(0xFFFE).U16(0xE0DD).U32(0);
         // The argument true asks for the offset behind the long header form, which OW has in
         // explicit VR: 12 bytes after the tag instead of 8.
         at.push_back(w.NextValueOffset(true));
         w.Element(0x7FE0, 0x0010, "OW", std::string(24 * 32 * 2, '\x01'));
     },
     [](const TDicom& r, const auto& at) {
         EXPECT_EQ(r.Rows, 24);
         EXPECT_EQ(r.RowsPos, static_cast<int32_t>(at[0]));
         EXPECT_EQ(r.Columns, 32);
         EXPECT_EQ(r.ColumnsPos, static_cast<int32_t>(at[1]));
         EXPECT_EQ(r.BitsAllocated, 16);
         EXPECT_EQ(r.BytesPerPixel, 2);
         EXPECT_EQ(r.BitsStored, 12);
         EXPECT_EQ(r.HighBit, 11);
         EXPECT_EQ(r.PixelRepresentation, 1);
         EXPECT_EQ(r.PlanarConfiguration, 0);
         EXPECT_EQ(r.PhotometricInterpretation, "MONOCHROME2");
         EXPECT_FALSE(r.IsRGB);
         EXPECT_EQ(r.PixelDataPos, static_cast<int32_t>(at[2]));
         // 24 rows of 32 pixels with 2 bytes each make 1536 bytes; the icon's value has 4 * 6 * 3
         // = 72.
         EXPECT_EQ(r.PixelDataLength, 24 * 32 * 2);
     }},
    {"a Bits Allocated of 0 is not replaced by an icon's", false,
     [](DataSetWriter& w, auto&) {
         // A first value of 0 is kept as found, so BytesPerPixel stays 0 as well and is not
         // derived from the 8 that follows.
         w.US(0x0028, 0x0100, 0);
         w.US(0x0028, 0x0100, 8);
     },
     [](const TDicom& r, const auto&) {
         EXPECT_EQ(r.BitsAllocated, 0);
         EXPECT_EQ(r.BytesPerPixel, 0);
     }},
    {"Planar Configuration: the first holds", false,
     [](DataSetWriter& w, auto&) {
         w.US(0x0028, 0x0006, 1);
         w.US(0x0028, 0x0006, 0);
     },
     [](const TDicom& r, const auto&) { EXPECT_EQ(r.PlanarConfiguration, 1); }},
    {"Bits Allocated: the first value sets BytesPerPixel", false,
     [](DataSetWriter& w, auto&) {
         w.US(0x0028, 0x0100, 12);
         w.US(0x0028, 0x0100, 16);
     },
     [](const TDicom& r, const auto&) {
         EXPECT_EQ(r.BitsAllocated, 12);
         // BytesPerPixel follows the whole-number division of the bits by 8: 12 gives 1, not 2.
         // The 16 that comes later changes neither field.
         EXPECT_EQ(r.BytesPerPixel, 1);
     }},
    {"Bits Allocated 32", false, [](DataSetWriter& w, auto&) { w.US(0x0028, 0x0100, 32); },
     [](const TDicom& r, const auto&) { EXPECT_EQ(r.BytesPerPixel, 4); }},
    {"Pixel Representation: the first occurrence wins", false,
     [](DataSetWriter& w, auto&) {
         w.US(0x0028, 0x0103, 1);
         w.US(0x0028, 0x0103, 0);
     },
     [](const TDicom& r, const auto&) { EXPECT_EQ(r.PixelRepresentation, 1); }},
    {"Smallest and Largest Image Pixel Value read as signed 16 bits", false,
     [](DataSetWriter& w, auto& at) {
         at.push_back(w.NextValueOffset());
         // 0xFFFF has its top bit set and so reads as -1; 0x7FFF is the largest value that stays
         // positive, 32767. The later 5 must not replace the -1.
         w.US(0x0028, 0x0106, 0xFFFF);
         w.US(0x0028, 0x0107, 0x7FFF);
         w.US(0x0028, 0x0106, 5);
     },
     [](const TDicom& r, const auto& at) {
         EXPECT_EQ(r.SmallestImagePixelValue, -1);
         EXPECT_EQ(r.SmallestImagePixelValuePos, static_cast<int32_t>(at[0]));
         EXPECT_EQ(r.LargestImagePixelValue, 32767);
     }},
    {"Photometric Interpretation RGB with a pad", false,
     [](DataSetWriter& w, auto&) { w.Element(0x0028, 0x0004, "CS", "RGB "); },
     [](const TDicom& r, const auto&) {
         // The pad is removed before the text is compared, so RGB with a trailing blank still sets
         // IsRGB.
         EXPECT_EQ(r.PhotometricInterpretation, "RGB");
         EXPECT_TRUE(r.IsRGB);
     }},
    {"Photometric Interpretation other than RGB", false,
     [](DataSetWriter& w, auto&) {
         w.Element(0x0028, 0x0004, "CS", "MONOCHROME2 ");
         // The flag must follow the text that was kept: a later RGB that is refused as text may
         // not turn IsRGB on.
         w.Element(0x0028, 0x0004, "CS", "RGB ");
     },
     [](const TDicom& r, const auto&) { EXPECT_FALSE(r.IsRGB); }},
    {"MR-only elements in a CT file stay 0", false,
     [](DataSetWriter& w, auto&) {
         w.Element(0x0008, 0x0060, "CS", "CT");
         w.Element(0x0018, 0x0080, "DS", "500 ");
         w.Element(0x0018, 0x0083, "DS", "2 ");
         // The second and third numbers are not 0 in either byte order, so the matrix fields would
         // show it if the modality were not tested.
         w.Element(0x0018, 0x1310, "US", std::string("\0\0\x00\x01\xC0\0\0\0", 8));
     },
     [](const TDicom& r, const auto&) {
         EXPECT_EQ(r.RepetitionTime, 0.0f);
         EXPECT_EQ(r.NumberOfAverages, "");
         EXPECT_EQ(r.AcquisitionMatrixFrequency, 0);
     }},
    {"Modality mr in lower case is not MR", false,
     [](DataSetWriter& w, auto&) {
         w.Element(0x0008, 0x0060, "CS", "mr");
         w.Element(0x0018, 0x0081, "DS", "12");
     },
     [](const TDicom& r, const auto&) { EXPECT_EQ(r.EchoTime, 0.0f); }},
    {"an MR element met before Modality is MR is tried again later", false,
     [](DataSetWriter& w, auto&) {
         // While Modality is not yet MR these elements are passed over without being marked as
         // found. That is why the 7 and the 200 after Modality are taken, and not the 5 and the
         // 100.
         w.Element(0x0018, 0x0081, "DS", "5 ");
         w.Element(0x0018, 0x0095, "DS", "100 ");
         w.Element(0x0008, 0x0060, "CS", "MR");
         w.Element(0x0018, 0x0081, "DS", "7 ");
         w.Element(0x0018, 0x0095, "DS", "200 ");
     },
     [](const TDicom& r, const auto&) {
         EXPECT_EQ(r.EchoTime, 7.0f);
         EXPECT_EQ(r.PixelBandwidth, "200");
     }},
    {"MR elements: the first occurrence wins, texts stored as they are", false,
     [](DataSetWriter& w, auto&) {
         w.Element(0x0008, 0x0060, "CS", "MR");
         w.Element(0x0018, 0x0080, "DS", "2300.5 ");
         w.Element(0x0018, 0x0080, "DS", "10");
         w.Element(0x0018, 0x0087, "DS", "1.5 ");
         w.Element(0x0018, 0x1314, "DS", "8 ");
         // A single blank trims to an empty text, and this occurrence still counts as the first
         // one: the 4 after it is not stored. Rescale Intercept behaves differently and waits for
         // a text that is not empty.
         w.Element(0x0018, 0x0091, "IS", " ");
         w.Element(0x0018, 0x0091, "IS", "4 ");
         // Decimal texts may carry an exponent: 2.4e2 is read as 240.
         w.Element(0x0018, 0x1100, "DS", "2.4e2 ");
     },
     [](const TDicom& r, const auto&) {
         EXPECT_EQ(r.RepetitionTime, 2300.5f);
         EXPECT_EQ(r.MagneticFieldStrength, 1.5f);
         EXPECT_EQ(r.FlipAngle, 8.0f);
         EXPECT_EQ(r.EchoTrainLength, "");
         EXPECT_EQ(r.ReconstructionDiameter, 240.0f);
     }},
    {"Acquisition Matrix: second and third value, else first and fourth", false,
     [](DataSetWriter& w, auto&) {
         w.Element(0x0008, 0x0060, "CS", "MR");
         w.Element(0x0018, 0x1310, "US", w.Like().U16(0).U16(0).U16(0).U16(0).Bytes());  // all 0: runs again
         // Numbers two and three, 256 and 192, go to frequency and phase. Once they are set, the
         // 64 by 64 matrix below is refused.
         w.Element(0x0018, 0x1310, "US", w.Like().U16(0).U16(256).U16(192).U16(0).Bytes());
         w.Element(0x0018, 0x1310, "US", w.Like().U16(0).U16(64).U16(64).U16(0).Bytes());
     },
     [](const TDicom& r, const auto&) {
         EXPECT_EQ(r.AcquisitionMatrixFrequency, 256);
         EXPECT_EQ(r.AcquisitionMatrixPhase, 192);
     }},
    {"Acquisition Matrix with second and third 0 takes the first and fourth", false,
     [](DataSetWriter& w, auto&) {
         w.Element(0x0008, 0x0060, "CS", "MR");
         // With the middle two numbers at 0 the outer ones are used instead: 320 for frequency and
         // 160 for phase.
         w.Element(0x0018, 0x1310, "US", w.Like().U16(320).U16(0).U16(0).U16(160).Bytes());
     },
     [](const TDicom& r, const auto&) {
         EXPECT_EQ(r.AcquisitionMatrixFrequency, 320);
         EXPECT_EQ(r.AcquisitionMatrixPhase, 160);
     }},
    {"Acquisition Matrix shorter than 8 bytes counts the missing bytes as 0", false,
     [](DataSetWriter& w, auto&) {
         w.Element(0x0008, 0x0060, "CS", "MR");
         w.Element(0x0018, 0x1310, "US", w.Like().U16(256).Bytes());
         w.US(0x0028, 0x0010, 0x1122);  // must not leak into the matrix
     },
     [](const TDicom& r, const auto&) {
         // Reading 8 bytes straight on would take the next tag, (0028,0010), as the second and
         // third numbers and give 40 and 16. With the missing bytes as 0, the first and fourth
         // numbers are used: 256 and 0.
         EXPECT_EQ(r.AcquisitionMatrixFrequency, 256);
         EXPECT_EQ(r.AcquisitionMatrixPhase, 0);
     }},
    {"Image Position: split 3, a second occurrence is not taken", false,
     [](DataSetWriter& w, auto&) {
         w.Element(0x0020, 0x0032, "DS", "a\\b ");
         w.Element(0x0020, 0x0032, "DS", "x\\y\\z ");
     },
     [](const TDicom& r, const auto&) {
         // One backslash for three places: the text before it goes to the first place, the text
         // after it to the last, and the middle one stays empty.
         EXPECT_EQ(r.ImagePositionPatient, (std::array<std::string, 3>{"a", "", "b"}));
     }},
    {"Image Orientation split 6 and Pixel Spacing split 2", false,
     [](DataSetWriter& w, auto& at) {
         w.Element(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0\\7");
         at.push_back(w.NextValueOffset());
         w.Element(0x0028, 0x0030, "DS", "0.5\\0.25");
         w.Element(0x0028, 0x0030, "DS", "9\\9 ");
     },
     [](const TDicom& r, const auto& at) {
         // Seven values for six places: the last place takes all that is left, backslash included,
         // so the text of the seventh value is not dropped.
         EXPECT_EQ(r.ImageOrientationPatient, (std::array<std::string, 6>{"1", "0", "0", "0", "1", "0\\7"}));
         EXPECT_EQ(r.PixelSpacing, (std::array<std::string, 2>{"0.5", "0.25"}));
         EXPECT_EQ(r.PixelSpacingPos, static_cast<int32_t>(at[0]));
     }},
    {"Rescale Intercept and Slope: first non-empty value", false,
     [](DataSetWriter& w, auto& at) {
         // Two blanks trim to nothing, and for this field an empty text does not count as found.
         // Value and offset therefore come from the second occurrence.
         w.Element(0x0028, 0x1052, "DS", "  ");
         at.push_back(w.NextValueOffset());
         w.Element(0x0028, 0x1052, "DS", "-1024 ");
         w.Element(0x0028, 0x1053, "DS", "2.5 ");
         w.Element(0x0028, 0x1053, "DS", "3 ");
     },
     [](const TDicom& r, const auto& at) {
         EXPECT_EQ(r.RescaleIntercept, -1024.0f);
         EXPECT_EQ(r.RescaleInterceptPos, static_cast<int32_t>(at[0]));
         // The length counts the value as it lies in the file, with its trailing blank: five
         // characters of -1024 and the pad.
         EXPECT_EQ(r.RescaleInterceptLength, 6);
         EXPECT_EQ(r.RescaleSlope, 2.5f);
     }},
    {"a Rescale Slope of 0 ends as 1", false,
     [](DataSetWriter& w, auto&) { w.Element(0x0028, 0x1053, "DS", "0 "); },
     [](const TDicom& r, const auto&) { EXPECT_EQ(r.RescaleSlope, 1.0f); }},
    {"private (700D,1000) needs at least 3 characters", false,
     [](DataSetWriter& w, auto&) {
         // Two characters are below the minimum, so this element is passed over and the field
         // stays open for the 2.5 that follows.
         w.Element(0x700D, 0x1000, "DS", "15");
         w.Element(0x700D, 0x1000, "DS", "2.5 ");
         w.Element(0x7005, 0x1011, "LO", "abc ");
     },
     [](const TDicom& r, const auto&) {
         EXPECT_EQ(r.Private700D1000, 2.5f);
         EXPECT_EQ(r.Private70051011, "abc");
     }},
    {"UN element in explicit VR is read 12 bytes after its tag", false,
     [](DataSetWriter& w, auto& at) {
         at.push_back(w.NextValueOffset(true));
         w.Element(0x0008, 0x103E, "UN", "SERIES");
         w.US(0x0028, 0x0010, 3);
     },
     [](const TDicom& r, const auto& at) {
         EXPECT_EQ(r.SeriesDescription, "SERIES");
         EXPECT_EQ(r.SeriesDescriptionPos, static_cast<int32_t>(at[0]));
         // Rows is read only if the walk resumed right behind the value. An 8-byte header taken
         // for UN would have put the next element at a wrong place.
         EXPECT_EQ(r.Rows, 3);
     }},
    {"two Pixel Data elements: the last wins and each is skipped whole", false,
     [](DataSetWriter& w, auto& at) {
         // The value spells an explicit little endian Rows element of 9, which must not be read as
         // one: Pixel Data is stepped over by its length.
         w.Element(0x7FE0, 0x0010, "OW",
                   std::string("\x28\x00\x10\x00"
                               "US\x02\x00\x09\x00",
                               10));
         at.push_back(w.NextValueOffset(true));
         w.Element(0x7FE0, 0x0010, "OW", std::string(300, '\0'));
         w.US(0x0028, 0x0011, 2);
     },
     [](const TDicom& r, const auto& at) {
         // Here the later element replaces the earlier one, the reverse of the rule that Rows and
         // the other image description elements follow.
         EXPECT_EQ(r.PixelDataPos, static_cast<int32_t>(at[0]));
         EXPECT_EQ(r.PixelDataLength, 300);
         EXPECT_EQ(r.Rows, 0);  // inside the first Pixel Data value
         EXPECT_EQ(r.Columns, 2);
     }},
    {"Pixel Data of length 0 is taken and the scan goes on after its header", false,
     [](DataSetWriter& w, auto& at) {
         at.push_back(w.NextValueOffset(true));
         w.Element(0x7FE0, 0x0010, "OW", "");
         w.US(0x0028, 0x0010, 8);
     },
     [](const TDicom& r, const auto& at) {
         EXPECT_EQ(r.PixelDataPos, static_cast<int32_t>(at[0]));
         EXPECT_EQ(r.PixelDataLength, 0);
         EXPECT_EQ(r.Rows, 8);
     }},
    {"Pixel Data of undefined length is walked fragment by fragment and not taken", false,
     [](DataSetWriter& w, auto&) {
         w.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
         w.Item(0);  // the empty offset table
         // The fragment is 12 bytes long in each encoding: an 8-byte header, the 2 bytes of the
         // Rows value and two filler characters. A walk that looked into fragments would store 9
         // in Rows.
         const std::vector<uint8_t> fragment = w.Like().US(0x0028, 0x0010, 9).Raw("xx").Bytes();
         w.Item(static_cast<uint32_t>(fragment.size())).Raw(fragment);
         w.U16(0xFFFE).U16(0xE0DD).U32(0);
         w.US(0x0028, 0x0011, 6);
     },
     [](const TDicom& r, const auto&) {
         // Offset and length stay 0 because there is no single value to point at. The walk still
         // reaches Columns behind the delimiter and reports no structure problem.
         EXPECT_EQ(r.PixelDataPos, 0);
         EXPECT_EQ(r.Rows, 0);  // spelled inside the fragment
         EXPECT_EQ(r.Columns, 6);
         EXPECT_EQ(r.StructureProblem, "");
     }},
};

// Runs each table case in each encoding. Expectations do not end the test when they fail, so one
// run lists all failing pairs, and the trace names the encoding and the case.
TEST(DicomScan, AttributeTableInEachEncoding) {
    for (const auto& encoding : kEncodings) {
        for (const auto& c : kScanCases) {
            const std::string name = std::string(encoding.name) + ": " + c.name;
            SCOPED_TRACE(name);
            if (c.explicit_little_only && (encoding.implicit || !encoding.little)) continue;
            DataSetWriter w(encoding.little, encoding.implicit);
            w.SopClass();
            std::vector<size_t> at;
            c.build(w, at);
            // Each pair needs its own record, because a scan keeps fields that are already filled
            // and would carry one case over into the next.
            TDicom record;
            Scan(record, w);
            c.check(record, at);
        }
    }
}

// In explicit VR the Pixel Data length is the 32-bit number 8 bytes after the
// tag whatever the VR bytes say, and the value offset is 12 bytes after the
// tag; the walk goes on after that value. A length past the end of the file
// (a negative one among them) is kept, and ends the walk.
TEST(DicomScan, ExplicitPixelDataWithShortFormVrBytes) {
    const struct {
        const char* name;
        uint32_t length;  // bytes 8 to 11 after the tag
        int32_t pixel_data_length;
        int32_t rows;
    } cases[] = {
        {"length 4: the element after its value is read", 4, 4, 9},
        {"negative length", 0xFFFFFFF0u, -16, 0},
    };
    for (const bool little : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(little ? "little: " : "big: ") + c.name);
            DataSetWriter w(little, false);
            w.SopClass();
            // The size before the header is written is the offset of the tag, from which the value
            // offset is counted below.
            const auto tag = static_cast<int32_t>(w.Size());
            // A short-form header whose 16-bit length (0xFFF0) is not the one used.
            w.Header(0x7FE0, 0x0010, "XS", 0xFFF0).U32(c.length).Raw("abcd");
            w.US(0x0028, 0x0010, 9);
            TDicom record;
            Scan(record, w);
            EXPECT_EQ(record.PixelDataPos, tag + 12);
            EXPECT_EQ(record.PixelDataLength, c.pixel_data_length);
            EXPECT_EQ(record.Rows, c.rows);
            // Unlike an ordinary element that runs past the end, Pixel Data with a length that
            // cannot be met leaves no message here.
            EXPECT_EQ(record.StructureProblem, "");
        }
    }
}

// The VRs of the standard's long form have the 12-byte header (UC, UR, OD, OL,
// OV, SV and UV among them); every other the 8-byte one.
TEST(DicomScan, LongFormVrsInExplicitVr) {
    const struct {
        const char* vr;
        bool long_form;
    } cases[] = {{"OB", true}, {"OW", true}, {"OF", true}, {"SQ", true},  {"UT", true},
                 {"UN", true}, {"UC", true}, {"UR", true}, {"OD", true},  {"OL", true},
                 {"OV", true}, {"SV", true}, {"UV", true}, {"LO", false}, {"UI", false}};
    for (const bool little : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(little ? "little " : "big ") + c.vr);
            DataSetWriter w(little, false);
            w.SopClass();
            const auto tag = static_cast<int32_t>(w.Size());
            // The header is spelled by hand so that its form comes from the case table and not
            // from the writer's own choice for the VR.
            w.U16(0x0008).U16(0x103E).Raw(c.vr);
            if (c.long_form) {
                // The long form has two zero bytes after the VR and then a 32-bit length. Read as
                // the short form, the zero pair would be the length and the description would stay
                // empty.
                w.U16(0).U32(4);
            } else {
                w.U16(4);
            }
            w.Raw("ABCD").US(0x0028, 0x0010, 5);
            TDicom record;
            Scan(record, w);
            EXPECT_EQ(record.SeriesDescription, "ABCD");
            EXPECT_EQ(record.SeriesDescriptionPos, tag + (c.long_form ? 12 : 8));
            EXPECT_EQ(record.Rows, 5);
        }
    }
}

// A second scan over the same record keeps what the first one found for the
// fields tested for being still empty or 0; a Window Center without a
// backslash is stored only while the field is 0, one with a backslash always.
TEST(DicomScan, SecondScanOverTheSameRecord) {
    DataSetWriter first;
    first.SopClass().Element(0x0008, 0x0060, "CS", "MR").US(0x0028, 0x0100, 16);
    first.Element(0x0028, 0x1050, "DS", "40").Element(0x0028, 0x1051, "DS", "400");
    DataSetWriter second;
    second.SopClass().Element(0x0008, 0x0060, "CS", "CT").US(0x0028, 0x0100, 8);
    // The two window elements take different paths: 90 has no backslash and finds the center
    // already at 40, so it is refused, while 7\8 has one and replaces the 400 with 7.
    second.Element(0x0028, 0x1050, "DS", "90").Element(0x0028, 0x1051, "DS", "7\\8");
    TDicom record;
    Scan(record, first);
    Scan(record, second);
    EXPECT_EQ(record.Modality, "MR");
    EXPECT_EQ(record.BitsAllocated, 16);
    EXPECT_EQ(record.WindowCenter, 40);
    EXPECT_EQ(record.WindowWidth, 7);
}

// Where the walk stops: an element cut by the end of the data is not taken
// and names itself; a few bytes that cannot hold a header are a cut header,
// unless they are zeros that pad the file.
TEST(DicomScan, EndOfData) {
    struct Case {
        size_t cut;  // bytes removed from the end of a Rows element (10 bytes)
        // Bytes that follow the whole Rows element, to show what the walk makes of a rest too
        // short for a header.
        std::string tail;
        int32_t rows;
        const char* problem;
    } cases[] = {
        {0, "", 0x0102, ""},
        {1, "", 0, "element (0028,0010) runs past the end of the file"},
        {2, "", 0, "element (0028,0010) runs past the end of the file"},
        {0, std::string(3, '\0'), 0x0102, ""},
        {0, "\x28", 0x0102, "the file ends inside an element header at offset 44"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("cut " + std::to_string(c.cut) + ", tail of " + std::to_string(c.tail.size()));
        DataSetWriter w;
        // The two bytes of 0x0102 differ, so a value read in the wrong byte order or only by half
        // would not match.
        w.SopClass().US(0x0028, 0x0010, 0x0102);
        std::vector<uint8_t> bytes = w.Bytes();
        bytes.resize(bytes.size() - c.cut);
        bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
        const auto data = test::ExactCopy(bytes);
        TDicom record;
        // The bytes were changed after the writer made them, so Scan, which takes a writer, cannot
        // be used. Detection still has to come before the header scan.
        record.CheckDicomFile(data.get(), static_cast<int32_t>(bytes.size()));
        record.GetHeaderInfo(data.get(), static_cast<int32_t>(bytes.size()));
        EXPECT_EQ(record.Rows, c.rows);
        EXPECT_EQ(record.StructureProblem, c.problem);
    }
}

// Rows stands before the SOP Class UID, so the scan has to begin at byte 0. In implicit VR the
// value follows 4 bytes of tag and 4 of length, which makes its offset 8.
TEST(DicomScan, HeaderlessFileIsScannedFromItsFirstElement) {
    DataSetWriter w(true, true);
    w.US(0x0028, 0x0010, 77).SopClass();
    TDicom record;
    Scan(record, w);
    EXPECT_EQ(record.Rows, 77);
    EXPECT_EQ(record.RowsPos, 8);
}

// An absent slope ends as 1 and an absent intercept as 0, so applying both leaves pixel values as
// they are.
TEST(DicomScan, NoListedElementLeavesDefaultsAndSlopeOne) {
    DataSetWriter w;
    w.SopClass();
    TDicom record;
    Scan(record, w);
    EXPECT_EQ(record.RescaleSlope, 1.0f);
    EXPECT_EQ(record.RescaleIntercept, 0.0f);
    EXPECT_EQ(record.BytesPerPixel, 0);
    EXPECT_EQ(record.PixelDataPos, 0);
}

// A text that should be a number ends the scan with the conversion error; the
// fields set before it stay, and the slope is not set to 1.
TEST(DicomScan, ConversionErrorsEndTheScan) {
    const struct {
        const char* name;
        uint16_t group, element;
        std::string value;
    } cases[] = {
        {"Series Number with a letter", 0x0020, 0x0011, "12a "},
        {"Instance Number of blanks", 0x0020, 0x0013, "   "},
        {"two Rescale Intercept values", 0x0028, 0x1052, "1\\2 "},
        {"Window Center starting with a backslash", 0x0028, 0x1050, "\\40"},
        {"Echo Time in an MR file", 0x0018, 0x0081, "abc "},
        {"Window Width with a decimal comma", 0x0028, 0x1051, "40,5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataSetWriter w;
        // Modality must be MR for the Echo Time case, since the element is otherwise passed over
        // and nothing would throw. The study text stands ahead of the bad value to show what was
        // stored before the error.
        w.SopClass().Element(0x0008, 0x0060, "CS", "MR").Element(0x0008, 0x1030, "LO", "BEFORE");
        w.Element(c.group, c.element, "DS", c.value).Element(0x0008, 0x103E, "LO", "AFTER ");
        TDicom record;
        const auto data = test::ExactCopy(w.Bytes());
        record.CheckDicomFile(data.get(), static_cast<int32_t>(w.Size()));
        // Detection is called outside the expectation, so the error has to come from the header
        // scan itself.
        EXPECT_THROW(record.GetHeaderInfo(data.get(), static_cast<int32_t>(w.Size())), EConvertError);
        EXPECT_EQ(record.StudyDescription, "BEFORE");
        EXPECT_EQ(record.SeriesDescription, "");
        // The step that turns a slope of 0 into 1 comes at the end of the scan. The exception
        // skips it, so a caller that catches the error finds 0 here.
        EXPECT_EQ(record.RescaleSlope, 0.0f);
    }
}

// Decimal texts use the full stop whatever the user's locale says.
TEST(DicomScan, DecimalsIgnoreTheLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The query's result may point to storage that the next setlocale call overwrites, so the name
    // is copied before the locale is changed.
    const std::string saved = previous ? previous : "C";
    // A failed setlocale returns null and leaves the locale as it was, so the test can be skipped
    // here without restoring anything.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale here";
    DataSetWriter w;
    w.SopClass().Element(0x0028, 0x1053, "DS", "0.5 ");
    TDicom record;
    Scan(record, w);
    // The locale belongs to the whole process, so it is put back before the check and the tests
    // that follow do not run under German rules.
    std::setlocale(LC_NUMERIC, saved.c_str());
    // A conversion that followed the German locale would expect a comma and not read 0.5 from this
    // text.
    EXPECT_EQ(record.RescaleSlope, 0.5f);
}

}  // namespace
}  // namespace qv
