// Import and save of real files from pydicom's test data: with no NIfTI
// volume the new file differs from its template only inside the patched
// values, and its pixel data are the template's bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/form_main.h"
#include "dicom/dicom.h"
#include "series/file_layout.h"
#include "test_support.h"
#include "uid_check.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Half-open span of file offsets: begin is inside, end is not. A begin of 0 or less marks a value
// with no position, and the comparison loop ignores such a range.
struct Range {
    int64_t begin, end;
};

TEST(RealFiles, SavedCopiesDifferOnlyInsideThePatchedValues) {
    const fs::path data = test::PydicomTestFiles();
    if (data.empty()) GTEST_SKIP() << "pydicom's test files are not installed";
    const char* names[] = {"CT_small.dcm",          "MR_small.dcm",      "MR_small_bigendian.dcm",
                           "MR_small_implicit.dcm", "MR_small_expb.dcm", "MR_small_padded.dcm"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const test::TempDir dir;
        // Import and save run on a copy because the output lands in a New_DICOM folder beside the
        // input. The pydicom original stays untouched, and the copy is compared with it later.
        const fs::path copy = dir / name;
        fs::copy_file(data / name, copy);
        TFormMain form;
        form.OpenDialogDICOM.Choose({copy.string()});
        form.ButtonOpenDICOM.Click();
        ASSERT_EQ(form.MatrixZ_D, 1);
        form.ButtonSaveDICOM.Click();

        const std::vector<uint8_t> before = test::ReadBytes(copy);
        const fs::path output = dir / "New_DICOM" / name;
        const std::vector<uint8_t> after = test::ReadBytes(output);
        // Has to stop the test here: the loop below indexes both buffers with one offset, and the
        // template's positions are applied to the new file too.
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(before, test::ReadBytes(data / name)) << "the template changed";

        TDicom old_record, new_record;
        old_record.GetFileInfo(copy.string());
        new_record.GetFileInfo(output.string());
        // Two bytes per pixel, widened before multiplying: a 64 x 64 image gives 8192 bytes.
        const int64_t pixels = int64_t{old_record.Rows} * old_record.Columns * 2;
        // All positions come from the template. Series Number and Image Type take their length
        // from the stored element; the other texts use the size of the parsed string. The pixel
        // range is excused here only because the pixels get their own exact check below.
        std::vector<Range> patched = {
            {old_record.PixelDataPos, old_record.PixelDataPos + pixels},
            {old_record.SeriesNumberPos,
             old_record.SeriesNumberPos + convert::ValueLengthAt(before, old_record.SeriesNumberPos, 0x0020,
                                                                 0x0011, old_record.LittleEndian,
                                                                 old_record.ImplicitVR)},
            {old_record.SeriesInstanceUIDPos,
             old_record.SeriesInstanceUIDPos + static_cast<int64_t>(old_record.SeriesInstanceUID.size())},
            {old_record.SOPInstanceUIDPos,
             old_record.SOPInstanceUIDPos + static_cast<int64_t>(old_record.SOPInstanceUID.size())},
            {old_record.ProtocolNamePos,
             old_record.ProtocolNamePos + static_cast<int64_t>(old_record.ProtocolName.size())},
            {old_record.ImageTypePos,
             old_record.ImageTypePos + convert::ValueLengthAt(before, old_record.ImageTypePos, 0x0008, 0x0008,
                                                              old_record.LittleEndian,
                                                              old_record.ImplicitVR)},
        };
        // The file meta group holds a second copy of the SOP Instance UID, which changes along
        // with the one in the dataset. A file without it adds no range.
        const convert::ValueSpan meta = convert::ReadFileMeta(before).media_storage_sop_instance_uid;
        if (meta.Present()) patched.push_back({meta.offset, meta.offset + meta.length});
        int64_t outside = 0;
        for (int64_t i = 0; i < static_cast<int64_t>(before.size()); ++i) {
            bool inside = false;
            // With a range of 100 to 104, bytes 100 to 103 may differ, while a change at 104 is
            // counted as outside.
            for (const Range& r : patched) inside |= r.begin > 0 && i >= r.begin && i < r.end;
            outside += !inside && before[i] != after[i];
        }
        EXPECT_EQ(outside, 0);
        EXPECT_TRUE(std::equal(before.begin() + old_record.PixelDataPos,
                               before.begin() + old_record.PixelDataPos + pixels,
                               after.begin() + old_record.PixelDataPos));

        // Its pixels are derived, and its Image Type says so.
        EXPECT_EQ(new_record.ImageType.rfind("DERIVED\\", 0), 0u) << new_record.ImageType;
        EXPECT_TRUE(test::IsValidUid(new_record.SOPInstanceUID));
        EXPECT_TRUE(test::IsValidUid(new_record.SeriesInstanceUID));
        // An equal UID length keeps every later offset valid, as the values are compared in place.
        EXPECT_EQ(new_record.SOPInstanceUID.size(), old_record.SOPInstanceUID.size());
        // A template of series 1 must come out as series 51, still within the same study.
        EXPECT_EQ(new_record.SeriesNumber, old_record.SeriesNumber + 50);
        EXPECT_EQ(new_record.StudyInstanceUID, old_record.StudyInstanceUID);
        if (meta.Present()) {
            const convert::ValueSpan new_meta = convert::ReadFileMeta(after).media_storage_sop_instance_uid;
            // DICOM pads odd-length UIDs with a null byte, so the text length is used here, not
            // the stored length.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.data() + new_meta.offset),
                                  static_cast<size_t>(convert::TextLength(after, new_meta))),
                      new_record.SOPInstanceUID);
        }
    }
}

}  // namespace
}  // namespace qv
