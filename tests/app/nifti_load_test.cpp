// "Open NifTI" on the window: memo lines, sizes, the rebuild with its track
// bar moves, placement of rows, progress, paint, the Save DICOM rule, and
// refusals that leave every part of the window as it was.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "../nifti/nifti_fixture.h"
#include "app/form_main.h"
#include "nifti/nifti_header.h"
#include "series/memory_budget.h"
#include "test_support.h"
#include "ui/runtime.h"

namespace qv {
namespace {

using test::Gzip;
using test::NiftiFixture;
using test::StoredBytes;
using test::TempDir;
using test::WriteBytes;

// Writes `bytes` and clicks "Open NifTI" with that file chosen.
class NiftiLoad : public ::testing::Test {
protected:
    std::string Write(const std::vector<uint8_t>& bytes, const std::string& name = "volume.nii") {
        const std::string path = (dir_ / name).string();
        WriteBytes(path, bytes);
        return path;
    }
    void Open(const std::string& path) {
        form.OpenDialogNIFTI.Choose({path});
        form.ButtonOpenNIFTY.Click();
    }
    void Open(const std::vector<uint8_t>& bytes) { Open(Write(bytes)); }

    // The memo lines added since `before` lines.
    std::vector<std::string> NewLines(size_t before) const {
        const auto& lines = form.MemoNIFTI.Lines();
        return {lines.begin() + static_cast<long>(before), lines.end()};
    }

    TempDir dir_;
    TFormMain form;
};

NiftiFixture Int16Volume(int64_t x, int64_t y, int64_t z, const std::vector<int16_t>& stored = {}) {
    NiftiFixture f;
    f.dim[1] = x, f.dim[2] = y, f.dim[3] = z;
    f.voxels = StoredBytes(stored.empty() ? std::vector<int16_t>(x * y * z) : stored, false);
    return f;
}

// Pretends a DICOM series of that size has been imported.
void ImportDicomOfSize(TFormMain& form, int32_t x, int32_t y, int32_t z) {
    form.MatrixX_D = x, form.MatrixY_D = y, form.MatrixZ_D = z;
    form.FreeVolume_D();
    form.AllocateVolume_D();
    form.ClearVolume_D();
    form.LoadedDICOM = true;
    form.EnableSaveAfterDicomImport();
}

TEST_F(NiftiLoad, WorkedExample256x256x12Int16) {
    // The progress bar's states (maximum, position) as they change.
    std::vector<std::pair<int, int>> progress;
    form.ProgressBar1.OnUpdate = [&](TControl&) {
        const std::pair<int, int> now{form.ProgressBar1.Max(), form.ProgressBar1.Position()};
        if (progress.empty() || progress.back() != now) progress.push_back(now);
    };
    const auto bytes = Int16Volume(256, 256, 12).Bytes();
    ASSERT_EQ(bytes.size(), 1573216u);
    Open(bytes);
    EXPECT_EQ(NewLines(1),
              (std::vector<std::string>{"file size  :1573216", "header size:352", "data size  :1572864",
                                        "Matrix X:256", "Matrix Y:256", "Matrix Z:12", "Signed Short Int"}));
    EXPECT_EQ(form.MatrixX_N, 256);
    EXPECT_EQ(form.Volume_N.Slices(), 12);
    EXPECT_TRUE(form.LoadedNIFTI);
    EXPECT_FALSE(form.ButtonSaveDICOM.Enabled());  // no DICOM series yet
    // One step a slice, back to 0 at the end.
    std::vector<std::pair<int, int>> expected;
    for (int z = 0; z < 12; ++z) expected.push_back({12, z});
    expected.push_back({12, 0});
    EXPECT_EQ(progress, expected);
}

TEST_F(NiftiLoad, DataSizeLineCountsTwoBytesAVoxelAndTheLastLineNamesTheType) {
    struct Case {
        int16_t datatype;
        int16_t bitpix;
        const char* name;
    };
    const Case cases[] = {
        {2, 8, "Unsigned Char"},     {256, 8, "Signed Char"},   {512, 16, "Unsigned Short Int"},
        {4, 16, "Signed Short Int"}, {768, 32, "Unsigned Int"}, {8, 32, "Signed Int"},
        {16, 32, "Float"},           {64, 64, "Double"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NiftiFixture f;
        f.dim[1] = 64, f.dim[2] = 64, f.dim[3] = 10;
        f.datatype = c.datatype;
        f.bitpix = c.bitpix;
        f.voxels.assign(64 * 64 * 10 * (c.bitpix / 8), 0);
        const size_t before = form.MemoNIFTI.Lines().size();
        Open(f.Bytes());
        const auto lines = NewLines(before);
        ASSERT_EQ(lines.size(), 7u);
        EXPECT_EQ(lines[0], "file size  :" + std::to_string(352 + 40960 * (c.bitpix / 8)));
        EXPECT_EQ(lines[2], "data size  :81920");
        EXPECT_EQ(lines[6], c.name);
    }
}

TEST_F(NiftiLoad, HeaderSizeLineGivesTheHeaderBlockWhereverTheVoxelsStart) {
    struct Case {
        const char* what;
        int format;
        std::vector<uint8_t> extension;
        double vox_offset;
        const char* line;
    };
    const Case cases[] = {
        {"extension up to byte 416", 1, std::vector<uint8_t>(64, 7), -1, "header size:352"},
        {"vox_offset inside the header", 1, {}, 100, "header size:352"},
        {"vox_offset far past the header", 1, {}, 4096, "header size:352"},
        {"NIfTI-2", 2, {}, -1, "header size:544"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NiftiFixture f = Int16Volume(4, 3, 2, std::vector<int16_t>(24, 1));
        f.format = c.format;
        f.extension = c.extension;
        f.vox_offset = c.vox_offset;
        const size_t before = form.MemoNIFTI.Lines().size();
        Open(f.Bytes());
        const auto lines = NewLines(before);
        ASSERT_EQ(lines.size(), 7u);
        EXPECT_EQ(lines[1], c.line);
        EXPECT_EQ(form.Volume_N.At(0, 0, 0), 1.0f);  // the voxels were found all the same
    }
}

TEST_F(NiftiLoad, FileRowsLandUpsideDownAndTheViewShowsTheFirstRowAtTheBottom) {
    // 2 columns x 3 rows x 2 slices; slope 2, intercept -1024 turn 1000 into 976.
    NiftiFixture f = Int16Volume(2, 3, 2,
                                 {532, 533, 534, 535, 1000, 537,  //
                                  538, 539, 540, 541, 542, 543});
    f.slope = 2, f.intercept = -1024;
    Open(f.Bytes());
    ASSERT_EQ(form.Slice_N, 1);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 2; ++x) {
                const int stored = 532 + x + 2 * y + 6 * z;
                const float expected =
                    (z == 0 && y == 2 && x == 0) ? 976.0f : 2.0f * static_cast<float>(stored) - 1024.0f;
                EXPECT_EQ(form.Volume_N.At(z, 2 - y, x), expected) << x << "," << y << "," << z;
            }
    // The view of slice 1 (values 52 54 / 56 58 / 60 62 by file row) through
    // level 53, width 2: 52 is black, 54 and above white.
    form.EditWL_N.SetText("53");
    form.EditWW_N.SetText("2");
    form.PaintBoxNIFTIPaint(&form);
    const TColor white{255, 255, 255};
    EXPECT_EQ(form.PaintBoxNIFTI.Canvas.Pixel(10, 511), clBlack);  // bottom left: file row 0, column 0
    EXPECT_EQ(form.PaintBoxNIFTI.Canvas.Pixel(300, 511), white);   // bottom right: file row 0, column 1
    EXPECT_EQ(form.PaintBoxNIFTI.Canvas.Pixel(10, 0), white);      // top left: file row 2
    EXPECT_EQ(form.PaintBoxNIFTI.Canvas.Pixel(256, 300), clBlue);  // the centre line
}

TEST_F(NiftiLoad, TheLoadDrawsTheSliceTheTrackBarLeftWithTheCoupledViewFollowing) {
    // 4 slices while the bars stand at 6: the NIfTI bar goes to 3, then 2, and
    // the coupled DICOM bar follows.
    std::vector<int16_t> stored(8 * 8 * 4);
    for (size_t i = 0; i < stored.size(); ++i)
        stored[i] = static_cast<int16_t>(i / 64 * 100);  // slice z: 100 z
    Open(Int16Volume(8, 8, 4, stored).Bytes());
    EXPECT_EQ(form.TrackBarNIFTI.Max(), 3);
    EXPECT_EQ(form.Slice_N, 2);
    EXPECT_EQ(form.EditSlice_N.Text(), "3/4");
    EXPECT_EQ(form.Slice_D, 2);
    EXPECT_EQ(form.EditWL_N.Text(), "20");  // the window stays
    // The final paint shows slice 2 (value 200) and not the zeroed volume.
    form.EditWL_N.SetText("200");
    form.EditWW_N.SetText("2");
    form.PaintBoxNIFTIPaint(&form);
    EXPECT_EQ(form.PaintBoxNIFTI.Canvas.Pixel(10, 10), (TColor{128, 128, 128}));
}

TEST_F(NiftiLoad, LoadingTwiceAppendsASecondGroupAndReplacesTheVolume) {
    Open(Int16Volume(4, 3, 2, std::vector<int16_t>(24, 5)).Bytes());
    Open(Write(Gzip(Int16Volume(5, 6, 7, std::vector<int16_t>(210, 9)).Bytes()), "second.nii.gz"));
    const auto& lines = form.MemoNIFTI.Lines();
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[4], "Matrix X:4");
    EXPECT_EQ(lines[8], "file size  :" + std::to_string(std::filesystem::file_size(dir_ / "second.nii.gz")));
    EXPECT_EQ(lines[11], "Matrix X:5");
    EXPECT_EQ(lines[13], "Matrix Z:7");
    EXPECT_EQ(form.Volume_N.Columns(), 5);
    EXPECT_EQ(form.Volume_N.Rows(), 6);
    EXPECT_EQ(form.Volume_N.Slices(), 7);
    for (size_t i = 0; i < form.Volume_N.VoxelCount(); ++i) ASSERT_EQ(form.Volume_N.Slice(0)[i], 9.0f);
}

TEST_F(NiftiLoad, EveryVoxelIsFilledWhateverTheVolumesLoadedBefore) {
    // Volumes of 4 MiB and more come from fresh zeroed mappings, smaller ones
    // from the heap: a load must write every voxel either way, never leaving
    // zeros or values of the volume before.
    struct Step {
        const char* what;
        int32_t x, y, z;
        double intercept;
        bool gzip;
    };
    const Step steps[] = {
        {"large", 256, 256, 20, 0, false},
        {"large again, compressed", 256, 256, 20, 0, true},
        {"a little smaller", 200, 300, 18, 7, false},
        {"small after large", 30, 20, 5, -3, false},
        {"large after small, compressed", 256, 256, 20, 5, true},
        {"large once more", 256, 256, 20, 0, false},
    };
    int step_number = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        ++step_number;
        std::vector<int16_t> stored(static_cast<size_t>(s.x) * s.y * s.z);
        for (size_t i = 0; i < stored.size(); ++i)
            stored[i] = static_cast<int16_t>((i * 7 + step_number) % 1000 + 1);
        NiftiFixture f;
        f.dim[1] = s.x, f.dim[2] = s.y, f.dim[3] = s.z;
        f.intercept = s.intercept;
        f.voxels = StoredBytes(stored, false);
        const auto bytes = s.gzip ? Gzip(f.Bytes()) : f.Bytes();
        Open(Write(bytes, "step" + std::to_string(step_number) + (s.gzip ? ".nii.gz" : ".nii")));
        ASSERT_EQ(form.Volume_N.Columns(), s.x);
        ASSERT_EQ(form.Volume_N.Rows(), s.y);
        ASSERT_EQ(form.Volume_N.Slices(), s.z);
        for (int32_t z = 0; z < s.z; ++z)
            for (int32_t y = 0; y < s.y; ++y)
                for (int32_t x = 0; x < s.x; ++x) {
                    const size_t i = static_cast<size_t>(x) +
                                     static_cast<size_t>(s.x) * (y + static_cast<size_t>(s.y) * z);
                    ASSERT_EQ(form.Volume_N.At(z, s.y - 1 - y, x),
                              static_cast<float>(stored[i] + s.intercept))
                        << x << "," << y << "," << z;
                }
    }
}

TEST_F(NiftiLoad, AWindowTheViewCannotReadStillLetsTheLoadFinishAndIsReportedOnce) {
    // Typed text that is no number makes every paint fail. The paints the load
    // runs (the track bar's move, the final draw) fail, but the voxels, the
    // memo, LoadedNIFTI and the Save DICOM rule must still all follow the
    // file: otherwise a series of the wrong size, or a zero volume, would stay
    // ready to save.
    ImportDicomOfSize(form, 16, 16, 12);
    Open(Int16Volume(16, 16, 12, std::vector<int16_t>(16 * 16 * 12, 1)).Bytes());
    ASSERT_TRUE(form.ButtonSaveDICOM.Enabled());
    form.EditWL_N.SetText("4x");
    struct Case {
        int32_t z;
        int16_t value;
        bool save_enabled;
    };
    const Case cases[] = {
        {11, 3, false},  // the track bar moves from 6 to 5: its paint fails during the rebuild
        {11, 4, false},  // the track bar stays: only the final paint fails
        {12, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.z);
        const size_t before = form.MemoNIFTI.Lines().size();
        form.OpenDialogNIFTI.Choose(
            {Write(Int16Volume(16, 16, c.z, std::vector<int16_t>(16 * 16 * c.z, c.value)).Bytes())});
        int errors = 0;
        try {
            form.ButtonOpenNIFTY.Click();
        } catch (const EConvertError&) {
            ++errors;
        }
        EXPECT_EQ(errors, 1);
        // The load's seven lines, then the geometry line (both sides are loaded).
        ASSERT_EQ(NewLines(before).size(), 8u);
        EXPECT_EQ(NewLines(before).back().rfind("Geometry: the NIfTI file has no orientation", 0), 0u);
        EXPECT_EQ(form.Volume_N.Slices(), c.z);
        for (size_t i = 0; i < form.Volume_N.VoxelCount(); ++i) ASSERT_EQ(form.Volume_N.Slice(0)[i], c.value);
        EXPECT_TRUE(form.LoadedNIFTI);
        EXPECT_EQ(form.ButtonSaveDICOM.Enabled(), c.save_enabled);
        EXPECT_EQ(form.ProgressBar1.Position(), 0);
    }

    // A first load over an imported series: until it is marked loaded, Save
    // DICOM would write the series' own values instead of the volume's.
    TFormMain fresh;
    ImportDicomOfSize(fresh, 16, 16, 12);
    fresh.EditWL_N.SetText("level");
    fresh.OpenDialogNIFTI.Choose(
        {Write(Int16Volume(16, 16, 12, std::vector<int16_t>(16 * 16 * 12, 9)).Bytes(), "first.nii")});
    EXPECT_THROW(fresh.ButtonOpenNIFTY.Click(), EConvertError);
    EXPECT_TRUE(fresh.LoadedNIFTI);
    EXPECT_TRUE(fresh.ButtonSaveDICOM.Enabled());
    EXPECT_EQ(fresh.Volume_N.At(0, 0, 0), 9.0f);
}

TEST_F(NiftiLoad, SaveDicomIsEnabledOnlyWhileTheSizesMatchAnImportedSeries) {
    ImportDicomOfSize(form, 16, 16, 12);
    ASSERT_TRUE(form.ButtonSaveDICOM.Enabled());
    Open(Int16Volume(16, 16, 12).Bytes());
    EXPECT_TRUE(form.ButtonSaveDICOM.Enabled());
    Open(Int16Volume(16, 16, 11).Bytes());
    EXPECT_FALSE(form.ButtonSaveDICOM.Enabled());
    Open(Int16Volume(16, 16, 12).Bytes());
    EXPECT_TRUE(form.ButtonSaveDICOM.Enabled());
}

TEST_F(NiftiLoad, CancellingTheDialogChangesNothing) {
    form.OpenDialogNIFTI.Chooser = [](TOpenDialog&) { return false; };
    form.ButtonOpenNIFTY.Click();
    EXPECT_EQ(form.MemoNIFTI.Lines().size(), 1u);
    EXPECT_FALSE(form.LoadedNIFTI);
    EXPECT_EQ(form.MatrixZ_N, 12);
}

// Everything a refused load must leave alone.
struct WindowState {
    std::vector<std::string> memo;
    int32_t x, y, z, slice, slice_d;
    std::vector<float> voxels;
    int bar_max, bar_position, progress_max, progress_position;
    bool save_enabled, loaded;
    std::vector<uint8_t> picture;

    explicit WindowState(const TFormMain& f)
        : memo(f.MemoNIFTI.Lines()),
          x(f.MatrixX_N),
          y(f.MatrixY_N),
          z(f.MatrixZ_N),
          slice(f.Slice_N),
          slice_d(f.Slice_D),
          voxels(f.Volume_N.Slice(0), f.Volume_N.Slice(0) + f.Volume_N.VoxelCount()),
          bar_max(f.TrackBarNIFTI.Max()),
          bar_position(f.TrackBarNIFTI.Position()),
          progress_max(f.ProgressBar1.Max()),
          progress_position(f.ProgressBar1.Position()),
          save_enabled(f.ButtonSaveDICOM.Enabled()),
          loaded(f.LoadedNIFTI),
          picture(f.PaintBoxNIFTI.Canvas.Rgb()) {}
    bool operator==(const WindowState&) const = default;
};

// A sparse file: `size` bytes long that take no room on disk.
std::string WriteSparse(const std::filesystem::path& path, const std::vector<uint8_t>& head, uint64_t size) {
    WriteBytes(path, head);
    std::filesystem::resize_file(path, size);
    return path.string();
}

TEST_F(NiftiLoad, RefusedFilesLeaveTheWindowAsItWas) {
    auto with = [](auto change) {
        NiftiFixture f = Int16Volume(16, 16, 12);
        change(f);
        return f.Bytes();
    };
    auto cut = [](std::vector<uint8_t> bytes, size_t size) {
        bytes.resize(size);
        return bytes;
    };
    const auto whole = with([](NiftiFixture&) {});
    auto corrupt = Gzip(whole);
    for (size_t i = 30; i < 60; ++i) corrupt[i] ^= 0xa5;
    // A header alone that claims 1024 x 1024 x 1024 int16 voxels.
    const auto claim = with([](NiftiFixture& f) { f.dim[1] = f.dim[2] = f.dim[3] = 1024, f.voxels.clear(); });
    // A header with voxels behind an offset of 8 GiB.
    const auto far = with([](NiftiFixture& f) { f.vox_offset = 8589934592.0, f.fill_to_offset = false; });

    // Floats of 1024 x 1024 x Z that fit this computer's memory but not what
    // is available now (which is always less), from a sparse file of bytes.
    const uint64_t physical =
        static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const int64_t memory_slices = std::min<int64_t>(static_cast<int64_t>(physical >> 22), 32767);
    const bool memory_case = uint64_t(memory_slices) << 22 > AvailableMemoryBytes();
    NiftiFixture bytes_volume;
    bytes_volume.dim[1] = 1024, bytes_volume.dim[2] = 1024, bytes_volume.dim[3] = memory_slices;
    bytes_volume.datatype = 2, bytes_volume.bitpix = 8;

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;  // empty with missing: no file at all
        const char* message_part;
        const char* name = "refused.nii";
        bool missing = false;
    };
    std::vector<Case> cases = {
        {"missing file", {}, "cannot open", "absent.nii", true},
        {"shorter than the header", std::vector<uint8_t>(200, 0), "not a NIfTI-1 or NIfTI-2 file"},
        {"not NIfTI", std::vector<uint8_t>(1000, 'x'), "not a NIfTI-1 or NIfTI-2 file"},
        {"dim[1] 0", with([](NiftiFixture& f) { f.dim[1] = 0; }), "is not a volume"},
        {"dim[3] negative", with([](NiftiFixture& f) { f.dim[3] = -12; }), "is not a volume"},
        {"RGB", with([](NiftiFixture& f) { f.datatype = 128, f.bitpix = 24; }), "is not supported"},
        {"too big", with([](NiftiFixture& f) { f.dim[1] = f.dim[2] = f.dim[3] = 32000; }), "GiB"},
        {"corrupt gzip", corrupt, "compressed data is corrupt", "refused.nii.gz"},
        {"cut short", cut(whole, 352 + 6000), "the file holds 6000 (144 bytes missing)"},
        {"cut short, compressed", Gzip(cut(whole, 352 + 6000)),
         "the compressed stream holds 6000 (144 bytes missing)", "refused.nii.gz"},
        {"a header alone claiming 1024^3", claim, "the file holds 0 (2147483648 bytes missing)"},
        {"a compressed header alone claiming 1024^3", Gzip(claim), "more than the file can hold",
         "refused.nii.gz"},
        {"vox_offset past the end", far, "vox_offset 8589934592 lies past the end of the file (6496 bytes)"},
        {"vox_offset past the end, compressed", Gzip(far),
         "vox_offset 8589934592 lies past anything the file can hold", "refused.nii.gz"},
    };
    // A loaded volume beside a DICOM series of its size, Save DICOM enabled, a custom window.
    std::vector<int16_t> stored(16 * 16 * 12);
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<int16_t>(i % 50);
    ImportDicomOfSize(form, 16, 16, 12);
    Open(Int16Volume(16, 16, 12, stored).Bytes());
    form.TrackBarNIFTI.UserScroll(9);
    ASSERT_TRUE(form.ButtonSaveDICOM.Enabled());

    auto refused = [&](const std::string& what, const std::string& path, const std::string& message_part) {
        SCOPED_TRACE(what);
        const WindowState before(form);
        form.OpenDialogNIFTI.Choose({path});
        try {
            form.ButtonOpenNIFTY.Click();
            ADD_FAILURE() << "not refused";
        } catch (const std::exception& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(message_part), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
        EXPECT_TRUE(WindowState(form) == before);
    };
    for (const Case& c : cases)
        refused(c.what, c.missing ? (dir_ / c.name).string() : Write(c.bytes, c.name), c.message_part);
    if (memory_case) {
        const auto path =
            WriteSparse(dir_ / "memory.nii", bytes_volume.Bytes(), 352 + (uint64_t(memory_slices) << 20));
        refused("more than the memory available", path,
                ("a volume of 1024 x 1024 x " + std::to_string(memory_slices) + " (").c_str());
    }

    // A refusal as the very first load leaves the NIfTI side unloaded.
    TFormMain fresh;
    fresh.OpenDialogNIFTI.Choose({Write(std::vector<uint8_t>(10, 0), "tiny.nii")});
    EXPECT_THROW(fresh.ButtonOpenNIFTY.Click(), NiftiError);
    EXPECT_FALSE(fresh.LoadedNIFTI);
    EXPECT_EQ(fresh.MemoNIFTI.Lines().size(), 1u);
}

// A file that loses voxels while it is read (cut by another program) is
// refused part-way: no half-read volume stays, and nothing can be saved
// until a load succeeds.
TEST_F(NiftiLoad, AFileCutWhileItIsReadLeavesNoVolumeAndNothingToSave) {
    ImportDicomOfSize(form, 256, 256, 12);
    Open(Int16Volume(256, 256, 12, std::vector<int16_t>(256 * 256 * 12, 4)).Bytes());
    ASSERT_TRUE(form.ButtonSaveDICOM.Enabled());
    EXPECT_EQ(form.Caption().rfind("volume.nii \u2014 ", 0), 0u) << form.Caption();

    const std::string path =
        Write(Int16Volume(256, 256, 12, std::vector<int16_t>(256 * 256 * 12, 8)).Bytes(), "cut.nii");
    form.ProgressBar1.OnUpdate = [&](TControl&) {
        if (form.ProgressBar1.Position() == 3) std::filesystem::resize_file(path, 352);
    };
    form.OpenDialogNIFTI.Choose({path});
    try {
        form.ButtonOpenNIFTY.Click();
        ADD_FAILURE() << "not refused";
    } catch (const NiftiError& error) {
        EXPECT_EQ(std::string(error.what()),
                  path +
                      ": cut short while it was read: its 256 x 256 x 12 volume needs "
                      "1572864 voxel bytes from byte 352, which the file no longer holds");
    }
    form.ProgressBar1.OnUpdate = nullptr;
    EXPECT_TRUE(form.Volume_N.Empty());
    EXPECT_EQ(form.MatrixX_N, 0);
    EXPECT_EQ(form.MatrixZ_N, 0);
    EXPECT_FALSE(form.ButtonSaveDICOM.Enabled());
    EXPECT_EQ(form.ProgressBar1.Position(), 0);
    EXPECT_EQ(form.CaptionNifti_N, "");  // the title names no NIfTI file: none is shown
    EXPECT_EQ(form.Caption().find(".nii"), std::string::npos) << form.Caption();
    ImportDicomOfSize(form, 256, 256, 12);  // a new import does not make the lost volume savable
    EXPECT_FALSE(form.ButtonSaveDICOM.Enabled());
}

// When the volume cannot be had although the memory check passed (the
// address space is limited here), the message names the file and the size.
TEST_F(NiftiLoad, OutOfMemoryNamesTheFileAndTheSizeAskedFor) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory needs more address space than this test leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer's shadow memory needs more address space than this test leaves";
#endif
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    NiftiFixture f;
    f.dim[1] = f.dim[2] = f.dim[3] = 512;
    const std::string path = WriteSparse(dir_ / "large.nii", f.Bytes(), 352 + (uint64_t{256} << 20));
    ImportDicomOfSize(form, 512, 512, 512);
    auto load_with_little_address_space = [&] {
        std::ifstream statm("/proc/self/statm");
        uint64_t pages = 0;
        statm >> pages;
        const rlim_t limit = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) + (uint64_t{64} << 20);
        const rlimit address_space{limit, limit};
        setrlimit(RLIMIT_AS, &address_space);
        form.OpenDialogNIFTI.Choose({path});
        try {
            form.ButtonOpenNIFTY.Click();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            std::exit(form.Volume_N.Empty() && form.MatrixZ_N == 0 && !form.ButtonSaveDICOM.Enabled() ? 3
                                                                                                      : 4);
        }
        std::exit(5);
    };
    EXPECT_EXIT(load_with_little_address_space(), ::testing::ExitedWithCode(3),
                "large.nii: Out of memory for a volume of 512 x 512 x 512 \\(512 MiB\\)");
}

// The command line refuses what the window refuses: exit status 1, one line
// naming the file and what is missing, nothing written.
TEST_F(NiftiLoad, TheCommandLineRefusesShortFilesWritingNothing) {
    const auto dicom = test::PydicomTestFiles();
    if (dicom.empty()) GTEST_SKIP() << "pydicom's test files are not installed";
    std::filesystem::create_directory(dir_ / "series");
    std::filesystem::copy_file(dicom / "CT_small.dcm", dir_ / "series" / "CT_small.dcm");
    NiftiFixture f = Int16Volume(128, 128, 1, std::vector<int16_t>(128 * 128, 100));
    auto bytes = f.Bytes();
    bytes.resize(352 + 128 * 64 * 2);  // half of the slice
    const std::string nifti = Write(bytes, "half.nii");
    const std::string binary = QUORVANE_BINARY;
    const std::string png = (dir_ / "view.png").string();
    for (const std::string& command :
         {binary + " render --nifti '" + nifti + "' -o '" + png + "'",
          binary + " convert --nifti '" + nifti + "' '" + (dir_ / "series").string() + "'"}) {
        SCOPED_TRACE(command);
        std::string output;
        const int status = test::RunCommand(command + " 2>&1", &output);
        EXPECT_EQ(status, 1) << output;
        EXPECT_NE(
            output.find(nifti + ": cut short: its 128 x 128 x 1 volume needs 32768 voxel bytes from byte "
                                "352, the file holds 16384 (16384 bytes missing)\n"),
            std::string::npos)
            << output;
    }
    EXPECT_FALSE(std::filesystem::exists(png));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "series" / "New_DICOM"));
}

TEST_F(NiftiLoad, RealFilesShowTheirHeaderFactsInTheMemo) {
    const auto data = test::NibabelTestFiles();
    if (data.empty()) GTEST_SKIP() << "nibabel's test files are not installed";
    Open((data / "example4d.nii.gz").string());  // 128 x 96 x 24 x 2, an extension up to byte 416
    EXPECT_EQ(NewLines(1),
              (std::vector<std::string>{"file size  :346451", "header size:352", "data size  :589824",
                                        "Matrix X:128", "Matrix Y:96", "Matrix Z:24", "Signed Short Int"}));
    Open((data / "anatomical.nii").string());  // big-endian, 33 x 41 x 25
    EXPECT_EQ(NewLines(8),
              (std::vector<std::string>{"file size  :68002", "header size:352", "data size  :67650",
                                        "Matrix X:33", "Matrix Y:41", "Matrix Z:25", "Signed Short Int"}));
}

}  // namespace
}  // namespace qv
