// Every row of the attribute table on its own: the listed tag fills its own
// field (and its offset and length fields), in each encoding. A tag typed
// wrong in the table would leave its field empty here, and a wrong offset
// would make the series writer patch the wrong bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "dataset_writer.h"
#include "dicom/dicom.h"

namespace qv {
namespace {

using test::DataSetWriter;

// "%g" keeps up to six significant digits and drops trailing zeros, so 500 becomes "500" and -1024
// becomes "-1024", whatever numeric type the field has. The expected text of a NUMBER row must be
// written in that form: one million would come out as "1e+06".
std::string Num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Four upper-case hex digits a half, as in "(0008,103E)": 11 characters and the terminator, which
// fit the 16 bytes.
std::string TagText(uint16_t group, uint16_t element) {
    char text[16];
    std::snprintf(text, sizeof text, "(%04X,%04X)", group, element);
    return text;
}

// One row is written as one element and read back through its accessors. They are functions
// because the fields differ in type: field turns its member into text, so one comparison serves
// strings and numbers alike. A row that leaves pos or length out holds an empty function there,
// and the test skips that check.
struct RowCase {
    uint16_t group, element;
    const char* vr;  // "US" writes the value as a 16-bit number
    std::string value;
    std::function<std::string(const TDicom&)> field;
    std::string expected;
    std::function<int32_t(const TDicom&)> pos = nullptr;     // the row's offset field, if any
    std::function<int32_t(const TDicom&)> length = nullptr;  // the row's length field, if any
};

// The macros take the bare name of a TDicom member and make a lambda that reads it, so the
// compiler refuses a misspelt field. FIELD is for members that convert to a string, NUMBER for
// numeric ones, INT for offsets and lengths. They are undefined again after the table.
#define FIELD(name) [](const TDicom& r) { return std::string(r.name); }
#define NUMBER(name) [](const TDicom& r) { return Num(r.name); }
#define INT(name) [](const TDicom& r) { return r.name; }

// The values are chosen to show mix-ups between neighbours: Rows is 300 and Columns 301,
// StudyInstanceUID ends in 5 and SeriesInstanceUID in 6. A new row should likewise differ from the
// rows next to it, and give its offset accessor before its length accessor, since the members are
// filled by position.
const RowCase kRows[] = {
    {0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY", FIELD(ImageType), "ORIGINAL\\PRIMARY", INT(ImageTypePos)},
    {0x0008, 0x0018, "UI", "1.2.3.4", FIELD(SOPInstanceUID), "1.2.3.4", INT(SOPInstanceUIDPos)},
    {0x0008, 0x0020, "DA", "20240102", FIELD(StudyDate), "20240102"},
    {0x0008, 0x0033, "TM", "101010", FIELD(ContentTime), "101010"},
    {0x0008, 0x0060, "CS", "MR", FIELD(Modality), "MR"},
    {0x0008, 0x0070, "LO", "Maker", FIELD(Manufacturer), "Maker"},
    {0x0008, 0x0080, "LO", "Clinic", FIELD(InstitutionName), "Clinic"},
    {0x0008, 0x1010, "SH", "ST1", FIELD(StationName), "ST1"},
    {0x0008, 0x1030, "LO", "Head", FIELD(StudyDescription), "Head", INT(StudyDescriptionPos)},
    {0x0008, 0x103E, "LO", "T1 axial", FIELD(SeriesDescription), "T1 axial", INT(SeriesDescriptionPos)},
    {0x0008, 0x1090, "LO", "Model", FIELD(ManufacturerModelName), "Model"},
    {0x0010, 0x0010, "PN", "Doe^Jane", FIELD(PatientName), "Doe^Jane", INT(PatientNamePos),
     INT(PatientNameLength)},
    {0x0010, 0x0020, "LO", "P-1", FIELD(PatientID), "P-1"},
    {0x0010, 0x0030, "DA", "19700101", FIELD(PatientBirthDate), "19700101"},
    {0x0010, 0x0040, "CS", "F", FIELD(PatientSex), "F"},
    {0x0010, 0x1010, "AS", "042Y", FIELD(PatientAge), "042Y"},
    {0x0018, 0x0020, "CS", "SE", FIELD(ScanningSequence), "SE"},
    {0x0018, 0x0021, "CS", "SK", FIELD(SequenceVariant), "SK"},
    {0x0018, 0x0022, "CS", "FS", FIELD(ScanOptions), "FS"},
    {0x0018, 0x0050, "DS", "2.5", FIELD(SliceThickness), "2.5"},
    {0x0018, 0x0060, "DS", "120", FIELD(KVP), "120"},
    {0x0018, 0x0080, "DS", "500", NUMBER(RepetitionTime), "500"},
    {0x0018, 0x0081, "DS", "15", NUMBER(EchoTime), "15"},
    {0x0018, 0x0082, "DS", "900", NUMBER(InversionTime), "900"},
    {0x0018, 0x0083, "DS", "2", FIELD(NumberOfAverages), "2"},
    {0x0018, 0x0087, "DS", "3", NUMBER(MagneticFieldStrength), "3"},
    {0x0018, 0x0088, "DS", "3.5", FIELD(SpacingBetweenSlices), "3.5"},
    {0x0018, 0x0091, "IS", "8", FIELD(EchoTrainLength), "8"},
    {0x0018, 0x0094, "DS", "75", NUMBER(PercentPhaseFieldOfView), "75"},
    {0x0018, 0x0095, "DS", "130", FIELD(PixelBandwidth), "130"},
    {0x0018, 0x1030, "LO", "Proto", FIELD(ProtocolName), "Proto", INT(ProtocolNamePos)},
    {0x0018, 0x1100, "DS", "220", NUMBER(ReconstructionDiameter), "220"},
    {0x0018, 0x1151, "IS", "300", FIELD(XRayTubeCurrent), "300"},
    {0x0018, 0x1250, "SH", "Head32", FIELD(ReceiveCoilName), "Head32"},
    {0x0018, 0x1314, "DS", "90", NUMBER(FlipAngle), "90"},
    {0x0019, 0x1024, "LO", "priv", FIELD(Private00191024), "priv"},
    {0x0020, 0x000D, "UI", "1.2.5", FIELD(StudyInstanceUID), "1.2.5", INT(StudyInstanceUIDPos)},
    {0x0020, 0x000E, "UI", "1.2.6", FIELD(SeriesInstanceUID), "1.2.6", INT(SeriesInstanceUIDPos)},
    {0x0020, 0x0011, "IS", "4", NUMBER(SeriesNumber), "4", INT(SeriesNumberPos)},
    {0x0020, 0x0012, "IS", "6", NUMBER(AcquisitionNumber), "6", INT(AcquisitionNumberPos)},
    {0x0020, 0x0013, "IS", "9", NUMBER(InstanceNumber), "9", INT(InstanceNumberPos)},
    {0x0020, 0x1041, "DS", "-12.5", FIELD(SliceLocation), "-12.5"},
    {0x0020, 0x4000, "LT", "note", FIELD(ImageComments), "note", INT(ImageCommentsPos)},
    {0x0028, 0x0006, "US", "1", NUMBER(PlanarConfiguration), "1"},
    {0x0028, 0x0008, "IS", "3", FIELD(NumberOfFrames), "3"},
    {0x0028, 0x0010, "US", "300", NUMBER(Rows), "300", INT(RowsPos)},
    {0x0028, 0x0011, "US", "301", NUMBER(Columns), "301", INT(ColumnsPos)},
    {0x0028, 0x0100, "US", "16", NUMBER(BitsAllocated), "16"},
    {0x0028, 0x0101, "US", "12", NUMBER(BitsStored), "12"},
    {0x0028, 0x0102, "US", "11", NUMBER(HighBit), "11"},
    {0x0028, 0x0103, "US", "1", NUMBER(PixelRepresentation), "1"},
    {0x0028, 0x0106, "US", "7", NUMBER(SmallestImagePixelValue), "7", INT(SmallestImagePixelValuePos)},
    {0x0028, 0x0107, "US", "4000", NUMBER(LargestImagePixelValue), "4000", INT(LargestImagePixelValuePos)},
    {0x0028, 0x1050, "DS", "40", NUMBER(WindowCenter), "40", INT(WindowCenterPos), INT(WindowCenterLength)},
    {0x0028, 0x1051, "DS", "400", NUMBER(WindowWidth), "400", INT(WindowWidthPos), INT(WindowWidthLength)},
    {0x0028, 0x1052, "DS", "-1024", NUMBER(RescaleIntercept), "-1024", INT(RescaleInterceptPos),
     INT(RescaleInterceptLength)},
    {0x0028, 0x1053, "DS", "2", NUMBER(RescaleSlope), "2"},
    {0x7005, 0x1011, "LO", "text", FIELD(Private70051011), "text"},
    {0x700D, 0x1000, "DS", "1.5", NUMBER(Private700D1000), "1.5"},
};

#undef FIELD
#undef NUMBER
#undef INT

TEST(DicomTableRows, EachListedTagFillsItsOwnFields) {
    // Three encodings result from the two loops: explicit little endian, implicit little endian
    // and explicit big endian. DICOM defines no implicit big endian, so that pair is passed over.
    for (const bool little : {true, false}) {
        for (const bool implicit : {false, true}) {
            if (!little && implicit) continue;
            for (const RowCase& c : kRows) {
                // The trace names encoding and tag in a failure message, such as "big explicit
                // (0028,0010)". Without it, a failure in this shared loop body would not tell
                // which row it came from.
                SCOPED_TRACE(std::string(little ? "little " : "big ") +
                             (implicit ? "implicit " : "explicit ") + TagText(c.group, c.element));
                DataSetWriter w(little, implicit);
                // Modality goes in ahead of the row under test, even where the row's tag is lower,
                // as (0008,0008) is. The test thus counts on the reader taking elements out of
                // ascending order. The Modality row itself is left to write its own, so that the
                // element appears once.
                w.SopClass();
                // The MR-only rows act only once Modality is MR.
                if (!(c.group == 0x0008 && c.element == 0x0060)) w.Element(0x0008, 0x0060, "CS", "MR");
                // This has to be asked after Modality is written and before the row's element is,
                // because it refers to the next value. The call gets no VR, so it relies on a
                // header of fixed size: 8 bytes for the VRs in the table, in explicit form (tag 4,
                // VR 2, length 2) as in implicit form (tag 4, length 4). A VR with a 12-byte
                // explicit header, such as OB or SQ, would not fit.
                const auto value_offset = static_cast<int32_t>(w.NextValueOffset());
                // US is binary, so the text is parsed first and must lie within 0 to 65535. Byte
                // order matters here: 300 is 0x012C, and read with its bytes swapped it would be
                // 11265.
                if (std::string(c.vr) == "US") {
                    w.US(c.group, c.element, static_cast<uint16_t>(std::stoi(c.value)));
                } else {
                    w.Element(c.group, c.element, c.vr, c.value);
                }
                const auto data = test::ExactCopy(w.Bytes());
                TDicom record;
                // The check runs before the header is read, and the ASSERT after it ends the whole
                // test, since the fields of a record that was not recognised would say nothing
                // about the table. The EXPECTs further down let the loop go on, so one run reports
                // all rows that differ.
                record.CheckDicomFile(data.get(), static_cast<int32_t>(w.Size()));
                ASSERT_TRUE(record.IsDicom);
                record.GetHeaderInfo(data.get(), static_cast<int32_t>(w.Size()));
                EXPECT_EQ(c.field(record), c.expected);
                // Calling an empty std::function throws std::bad_function_call, hence the test
                // before the call.
                if (c.pos) {
                    EXPECT_EQ(c.pos(record), value_offset);
                }
                if (c.length) {
                    // The length expected is that of the text in the table, 3 for the window width
                    // "400", with no padding counted.
                    EXPECT_EQ(c.length(record), static_cast<int32_t>(c.value.size()));
                }
            }
        }
    }
}

// Every value is skipped whole, of a row without an action as of an element
// the table does not list: an element spelled inside it is not seen.
TEST(DicomTableRows, RowsWithoutActionSkipTheirValues) {
    // A complete Modality element in explicit little endian: tag 4 bytes, VR 2, length 2, value 2,
    // which makes 10. The count must be passed because the second byte is zero, and a string built
    // from the bare literal would end there. The literal is split before "CS" because C is a hex
    // digit and would otherwise be taken into the escape "\x00".
    const std::string hidden_modality(
        "\x08\x00\x60\x00"
        "CS\x02\x00"
        "MR",
        10);
    const struct {
        uint16_t group, element;
        const char* vr;
        bool skipped;
    } cases[] = {
        {0x0008, 0x1250, "LO", true}, {0x0043, 0x1096, "LO", true}, {0x0043, 0x1097, "LO", true},
        {0x7109, 0x0010, "LO", true}, {0x7109, 0x1021, "LO", true}, {0x7109, 0x1023, "LO", true},
        {0x7FE0, 0x0000, "UL", true}, {0x0043, 0x1098, "LO", true},
    };
    // The list mixes tags from different groups, and each gets a file of its own, so one wrongly
    // skipped value cannot disturb the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(TagText(c.group, c.element));
        DataSetWriter w;
        // The "ab" puts the hidden element two bytes into the value and brings the value to 12
        // bytes, an even length as DICOM asks. A reader that left the value after those two bytes
        // would come upon a well-formed element and take it for the file's Modality.
        w.SopClass().Element(c.group, c.element, c.vr, "ab" + hidden_modality);
        const auto data = test::ExactCopy(w.Bytes());
        TDicom record;
        record.CheckDicomFile(data.get(), static_cast<int32_t>(w.Size()));
        record.GetHeaderInfo(data.get(), static_cast<int32_t>(w.Size()));
        // The test writes no Modality of its own, so an empty field shows that the reader passed
        // over the whole value.
        EXPECT_EQ(record.Modality, c.skipped ? "" : "MR");
    }
}

}  // namespace
}  // namespace qv
