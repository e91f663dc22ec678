// "Save DICOM" and the values a template can hold: samples keep to its Bits
// Stored, a template whose samples do not start at bit 0 is refused, the memo
// says in one line what became of every voxel, and with ExactValues (--exact)
// nothing is written unless every voxel is stored exactly.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "app/form_main.h"
#include "dicom/dicom.h"
#include "slice_fixture.h"
#include "test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::SliceFixture;
using test::TempDir;

using test::kUidRoot;

std::vector<uint16_t> SamplesOf(const fs::path& path) {
    const std::vector<uint8_t> bytes = test::ReadBytes(path);
    TDicom record;
    record.GetFileInfo(path.string());
    std::vector<uint16_t> samples;
    for (int32_t i = 0; i < record.Rows * record.Columns; ++i) {
        const uint8_t a = bytes[record.PixelDataPos + 2 * i], b = bytes[record.PixelDataPos + 2 * i + 1];
        samples.push_back(static_cast<uint16_t>(record.LittleEndian ? a | b << 8 : a << 8 | b));
    }
    return samples;
}

class SaveValues : public ::testing::Test {
protected:
    // Templates of 2 x 2 samples, one per slice, in dir.
    std::vector<std::string> WriteSeries(SliceFixture f, int slices) {
        f.rows = f.columns = 2;
        f.samples = {1, 2, 3, 4};
        std::vector<std::string> files;
        for (int s = 0; s < slices; ++s) {
            f.instance_number = std::to_string(s + 1);
            files.push_back((dir / ("IM" + std::to_string(s + 1))).string());
            test::WriteBytes(files.back(), f.Bytes());
        }
        form.OpenDialogDICOM.Choose(files);
        form.ButtonOpenDICOM.Click();
        return files;
    }
    // A NIfTI-side volume of the series' sizes: slice s holds values[s].
    void LoadNifti(const std::vector<std::vector<float>>& values) {
        form.MatrixX_N = form.MatrixX_D;
        form.MatrixY_N = form.MatrixY_D;
        form.MatrixZ_N = form.MatrixZ_D;
        form.FreeVolume_N();
        form.AllocateVolume_N();
        for (int s = 0; s < form.MatrixZ_N; ++s)
            for (int r = 0; r < 2; ++r)
                for (int c = 0; c < 2; ++c) form.Volume_N.At(s, r, c) = values[s][2 * r + c];
        form.LoadedNIFTI = true;
    }
    // The memo lines a save added that start with prefix.
    std::vector<std::string> LinesStarting(const std::string& prefix, size_t before) const {
        std::vector<std::string> found;
        const auto& lines = form.MemoDICOM.Lines();
        for (size_t i = before; i < lines.size(); ++i)
            if (lines[i].rfind(prefix, 0) == 0) found.push_back(lines[i]);
        return found;
    }

    // A fresh folder for the templates of one case.
    void NewFolder() {
        dir = root.Path() / std::to_string(++folders);
        fs::create_directories(dir);
    }

    TempDir root;
    int folders = 0;
    fs::path dir;
    TFormMain form{nullptr, std::string(kUidRoot)};
};

// A CT template of 12 bits stored: 4000 HU would need a 13th bit (5024), so
// it is stored as the range's top, 4095 (3071 HU), and the memo says so.
TEST_F(SaveValues, SamplesKeepToBitsStoredAndTheMemoSaysWhatWasClipped) {
    const struct {
        const char* name;
        int pixel_representation, bits_stored;
        const char* intercept;
        std::vector<float> values;
        std::vector<uint16_t> stored;
        const char* line;
    } cases[] = {
        {"unsigned 12 bits",
         0,
         12,
         "-1024",
         {4000, -2000, 0, 3071},
         {4095, 0, 1024, 4095},
         "Values: 4 voxels: 2 stored exactly, 1 clipped below -1024 and 1 above 3071"},
        {"signed 12 bits",
         1,
         12,
         "0",
         {4000, -4000, -2048, 2047},
         {2047, 0xF800, 0xF800, 2047},
         "Values: 4 voxels: 2 stored exactly, 1 clipped below -2048 and 1 above 2047"},
        {"unsigned 16 bits as before",
         0,
         16,
         "-1024",
         {4000, 64511, 0, 3071},
         {5024, 65535, 1024, 4095},
         "Values: all 4 voxels stored exactly"},
        {"signed 6 bits",
         1,
         6,
         "0",
         {40, -40, -32, 31},
         {31, 0xFFE0, 0xFFE0, 31},
         "Values: 4 voxels: 2 stored exactly, 1 clipped below -32 and 1 above 31"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NewFolder();
        SliceFixture f;
        f.pixel_representation = c.pixel_representation;
        f.bits_stored = c.bits_stored;
        f.intercept = c.intercept;
        WriteSeries(f, 1);
        LoadNifti({c.values});
        const size_t before = form.MemoDICOM.Lines().size();
        form.ButtonSaveDICOMClick(&form);
        EXPECT_EQ(SamplesOf(dir / "New_DICOM" / "IM1.dcm"), c.stored);
        EXPECT_EQ(LinesStarting("Values: ", before), std::vector<std::string>{c.line});
        // The line ends the value step, before the line that says where the files went.
        EXPECT_EQ(form.MemoDICOM.Lines().back().rfind("Wrote 1 file to ", 0), 0u);
    }
}

TEST_F(SaveValues, ATemplateWhoseSamplesDoNotStartAtBitZeroIsNotWritten) {
    const struct {
        int bits_stored, high_bit;
        const char* reason;
    } cases[] = {
        {12, 15, "its High Bit 15 is not Bits Stored - 1 (11); only samples that start at bit 0 are written"},
        {16, 11, "its High Bit 11 is not Bits Stored - 1 (15); only samples that start at bit 0 are written"},
        {20, 19, "its Bits Stored 20 is not 1 to 16 within Bits Allocated 16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        NewFolder();
        SliceFixture f;
        f.bits_stored = c.bits_stored;
        f.high_bit = c.high_bit;
        const std::vector<std::string> files = WriteSeries(f, 2);
        const size_t before = form.MemoDICOM.Lines().size();
        EXPECT_THROW(form.ButtonSaveDICOMClick(&form), std::runtime_error);
        const std::vector<std::string> expected = {"Not written: " + files[0] + " (" + c.reason + ")",
                                                   "Not written: " + files[1] + " (" + c.reason + ")"};
        EXPECT_EQ(LinesStarting("Not written: ", before), expected);
        EXPECT_TRUE(LinesStarting("Values: ", before).empty());
        EXPECT_FALSE(fs::exists(dir / "New_DICOM"));
    }
}

// With ExactValues a series is written only when every voxel is stored
// exactly; otherwise the error names the count and the first slice (from 1,
// as the memo counts), and New_DICOM keeps what it held.
TEST_F(SaveValues, ExactValuesWritesNothingUnlessEveryVoxelIsStoredExactly) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        std::vector<std::vector<float>> values;  // three slices of four
        const char* refusal;                     // nullptr: written
    } cases[] = {
        {"whole values within the range", {{-1024, 0, 1, 2}, {3, 4, 5, 6}, {7, 8, 9, 3071}}, nullptr},
        {"a fraction in slice 2",
         {{-1024, 0, 1, 2}, {3, 4.25f, 5, 6}, {7, 8, 9, 10}},
         "nothing written: 1 of 12 voxels would not be stored exactly, the first in slice 2 (1 rounded to "
         "the "
         "step of 1 (at most 0.25)); New_DICOM keeps what it held"},
        {"beyond 12 bits and not a number in slice 3",
         {{-1024, 0, 1, 2}, {3, 4, 5, 6}, {7, 4000, nan, 10}},
         "nothing written: 2 of 12 voxels would not be stored exactly, the first in slice 3 (1 clipped above "
         "3071, 1 not a number (stored as 0)); New_DICOM keeps what it held"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NewFolder();
        SliceFixture f;
        f.pixel_representation = 0;
        f.bits_stored = 12;
        f.intercept = "-1024";
        WriteSeries(f, 3);
        // An earlier series in New_DICOM.
        fs::create_directory(dir / "New_DICOM");
        test::WriteBytes(dir / "New_DICOM" / "IM1.dcm", {'o', 'l', 'd'});
        LoadNifti(c.values);
        form.ExactValues = true;
        const size_t before = form.MemoDICOM.Lines().size();
        if (!c.refusal) {
            form.ButtonSaveDICOMClick(&form);
            EXPECT_EQ(LinesStarting("Values: ", before),
                      std::vector<std::string>{"Values: all 12 voxels stored exactly"});
            EXPECT_EQ(SamplesOf(dir / "New_DICOM" / "IM3.dcm"),
                      (std::vector<uint16_t>{1031, 1032, 1033, 4095}));
            continue;
        }
        try {
            form.ButtonSaveDICOMClick(&form);
            ADD_FAILURE() << "written";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), c.refusal);
        }
        EXPECT_TRUE(LinesStarting("Values: ", before).empty());
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir / "New_DICOM"))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"IM1.dcm"});
        EXPECT_EQ(test::ReadBytes(dir / "New_DICOM" / "IM1.dcm"), (std::vector<uint8_t>{'o', 'l', 'd'}));

        // Without the flag the same series is written, and the memo says what became of the values.
        form.ExactValues = false;
        form.ButtonSaveDICOMClick(&form);
        EXPECT_EQ(LinesStarting("Values: ", before).size(), 1u);
    }
}

}  // namespace
}  // namespace qv
