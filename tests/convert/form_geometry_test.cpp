// Placement on the window: whichever side is loaded second, again when either
// is loaded anew, back to the volume as loaded when the new series has no
// geometry, "Swap SI" before and after, and the refusal at "Save DICOM".
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/form_main.h"
#include "demo/demo_study.h"
#include "slice_fixture.h"
#include "test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr int32_t kSize = 16;
constexpr int32_t kSlices = 5;

// The demo study: an axial series and its NIfTI volume in RAS order, which
// the placement mirrors left to right.
class FormGeometry : public ::testing::Test {
protected:
    void SetUp() override {
        DemoStudyOptions options;
        options.size = kSize;
        options.slices = kSlices;
        options.uid_root = "1.2.3.";
        study_ = WriteDemoStudy(dir_.Path() / "study", options);
    }

    std::vector<std::string> Files(size_t count = kSlices) const {
        std::vector<std::string> files;
        for (size_t i = 0; i < count; ++i) files.push_back(study_.dicom_files[i].string());
        return files;
    }
    static void OpenNifti(TFormMain& form, const fs::path& file) {
        form.OpenDialogNIFTI.Choose({file.string()});
        form.ButtonOpenNIFTY.Click();
    }
    static void OpenDicom(TFormMain& form, const std::vector<std::string>& files) {
        form.OpenDialogDICOM.Choose(files);
        form.ButtonOpenDICOM.Click();
    }
    static std::string LastGeometryLine(const TFormMain& form) {
        for (auto it = form.MemoNIFTI.Lines().rbegin(); it != form.MemoNIFTI.Lines().rend(); ++it)
            if (it->rfind("Geometry: ", 0) == 0) return *it;
        return {};
    }
    static std::vector<float> Voxels(const Volume& v) {
        std::vector<float> out;
        for (int32_t k = 0; k < v.Slices(); ++k)
            for (int32_t r = 0; r < v.Rows(); ++r)
                for (int32_t c = 0; c < v.Columns(); ++c) out.push_back(v.At(k, r, c));
        return out;
    }
    bool NewSeriesWritten() const { return fs::exists(study_.dicom_folder / "New_DICOM"); }

    TempDir dir_;
    DemoStudy study_;
};

TEST_F(FormGeometry, PlacedWhicheverSideComesSecond) {
    TFormMain nifti_first;
    OpenNifti(nifti_first, study_.nifti_file);
    const std::vector<float> as_loaded = Voxels(nifti_first.Volume_N);
    EXPECT_EQ(LastGeometryLine(nifti_first), "");  // one side only: nothing to say yet
    OpenDicom(nifti_first, Files());
    EXPECT_EQ(LastGeometryLine(nifti_first),
              "Geometry: placed on the DICOM grid by the NIfTI sform (mirrored left-right)");
    ASSERT_TRUE(nifti_first.Placed_N);
    for (int32_t k = 0; k < kSlices; ++k)
        for (int32_t r = 0; r < kSize; ++r)
            for (int32_t c = 0; c < kSize; ++c)
                ASSERT_EQ(nifti_first.Volume_N.At(k, r, c),
                          as_loaded[(static_cast<size_t>(k) * kSize + r) * kSize + (kSize - 1 - c)]);
    EXPECT_TRUE(nifti_first.ButtonSaveDICOM.Enabled());

    TFormMain dicom_first;
    OpenDicom(dicom_first, Files());
    OpenNifti(dicom_first, study_.nifti_file);
    EXPECT_TRUE(dicom_first.Placed_N);
    EXPECT_EQ(Voxels(dicom_first.Volume_N), Voxels(nifti_first.Volume_N));

    // "Swap SI" on the volume as loaded, before the series comes: the placement
    // still takes each slice from its position.
    TFormMain swapped_first;
    OpenNifti(swapped_first, study_.nifti_file);
    swapped_first.ButtonSwapSI.Click();
    OpenDicom(swapped_first, Files());
    EXPECT_EQ(Voxels(swapped_first.Volume_N), Voxels(nifti_first.Volume_N));

    // --geometry ignore: no line, the volume as loaded.
    TFormMain ignoring;
    ignoring.PlaceByGeometry = false;
    OpenNifti(ignoring, study_.nifti_file);
    OpenDicom(ignoring, Files());
    EXPECT_EQ(LastGeometryLine(ignoring), "");
    EXPECT_EQ(Voxels(ignoring.Volume_N), as_loaded);
}

TEST_F(FormGeometry, PlacedAgainWhenTheSeriesIsLoadedAnewAndBackAsLoadedWithoutGeometry) {
    TFormMain form;
    OpenNifti(form, study_.nifti_file);
    const std::vector<float> as_loaded = Voxels(form.Volume_N);
    OpenDicom(form, Files());
    const std::vector<float> whole = Voxels(form.Volume_N);

    // Three files of the five (by Instance Number 1, 2, 3 in demo file order).
    std::vector<std::string> three;
    for (int32_t n = 1; n <= 3; ++n)
        three.push_back((study_.dicom_folder / DemoFileName(n, kSlices)).string());
    OpenDicom(form, three);
    ASSERT_TRUE(form.Placed_N);
    ASSERT_EQ(form.MatrixZ_N, 3);
    const std::vector<float> part = Voxels(form.Volume_N);
    EXPECT_EQ(part, std::vector<float>(whole.begin(), whole.begin() + 3 * kSize * kSize));
    EXPECT_EQ(
        LastGeometryLine(form),
        "Geometry: placed on the DICOM grid by the NIfTI sform (mirrored left-right); the series covers 3 "
        "of its 5 slices");

    // A series whose files carry no position: the volume goes back as loaded.
    std::vector<std::string> plain;
    for (int i = 0; i < 2; ++i) {
        test::SliceFixture f;
        f.rows = f.columns = kSize;
        f.instance_number = std::to_string(i + 1);
        f.samples = test::Ramp(kSize * kSize);
        fs::create_directories(dir_.Path() / "plain");
        const fs::path path = dir_.Path() / "plain" / ("P" + std::to_string(i) + ".dcm");
        test::WriteBytes(path, f.Bytes());
        plain.push_back(path.string());
    }
    OpenDicom(form, plain);
    EXPECT_FALSE(form.Placed_N);
    EXPECT_EQ(LastGeometryLine(form).rfind("Geometry: the DICOM series has no usable geometry (", 0), 0u)
        << LastGeometryLine(form);
    EXPECT_EQ(form.MatrixZ_N, kSlices);
    EXPECT_EQ(Voxels(form.Volume_N), as_loaded);
    EXPECT_FALSE(form.ButtonSaveDICOM.Enabled());  // 5 slices against 2

    // And placed again from the series with geometry.
    OpenDicom(form, Files());
    EXPECT_EQ(Voxels(form.Volume_N), whole);
}

TEST_F(FormGeometry, SaveRefusesAPlacedVolumeThatSwapSiReversed) {
    TFormMain form;
    OpenNifti(form, study_.nifti_file);
    OpenDicom(form, Files());
    const std::vector<float> placed = Voxels(form.Volume_N);
    form.ButtonSwapSI.Click();  // still reverses what is shown
    EXPECT_NE(Voxels(form.Volume_N), placed);
    try {
        form.ButtonSaveDICOM.Click();
        FAIL() << "saved a reversed placed volume";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("click \"Swap SI\" again"), std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(NewSeriesWritten());
    form.ButtonSwapSI.Click();
    EXPECT_EQ(Voxels(form.Volume_N), placed);
    form.ButtonSaveDICOM.Click();
    EXPECT_TRUE(NewSeriesWritten());
}

// The command line keeps no copy of the volume as loaded: flips and slice
// orders are done in place, anything else reads the file again (refusing one
// that changed in between).
TEST_F(FormGeometry, WithoutAKeptCopyThePlacementIsInPlaceOrFromTheFileUnlessItChanged) {
    for (const size_t files : {size_t{kSlices}, size_t{3}}) {  // in place; read again (3 of 5 slices)
        SCOPED_TRACE(files);
        TFormMain kept;
        OpenNifti(kept, study_.nifti_file);
        OpenDicom(kept, Files(files));

        TFormMain single;
        single.KeepNiftiAsLoaded = false;
        OpenNifti(single, study_.nifti_file);
        OpenDicom(single, Files(files));
        EXPECT_TRUE(single.Placed_N);
        EXPECT_TRUE(single.AsLoaded_N.Empty());
        EXPECT_EQ(Voxels(single.Volume_N), Voxels(kept.Volume_N));
        EXPECT_EQ(LastGeometryLine(single), LastGeometryLine(kept));

        // A second series cannot be placed from a copy that was not kept: refused, nothing left to save.
        EXPECT_THROW(OpenDicom(single, Files(2)), std::runtime_error);
        EXPECT_EQ(single.MatrixZ_N, 0);
        EXPECT_FALSE(single.ButtonSaveDICOM.Enabled());
    }

    TFormMain changed;
    changed.KeepNiftiAsLoaded = false;
    OpenNifti(changed, study_.nifti_file);
    const std::vector<float> as_loaded = Voxels(changed.Volume_N);
    fs::last_write_time(study_.nifti_file, fs::last_write_time(study_.nifti_file) + std::chrono::seconds(2));
    try {
        OpenDicom(changed, Files(3));
        FAIL() << "placed from a file that changed";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("has changed since it was loaded"), std::string::npos);
    }
    EXPECT_FALSE(changed.Placed_N);
    EXPECT_EQ(Voxels(changed.Volume_N), as_loaded);
    EXPECT_FALSE(changed.ButtonSaveDICOM.Enabled());
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// The demo NIfTI file as volume 2 of a 4-D file whose volume 1 is all zeros.
fs::path FourDimensionalOf(const fs::path& nifti, const fs::path& out) {
    std::vector<uint8_t> bytes = test::ReadBytes(nifti.string());
    float vox_offset = 0;
    std::memcpy(&vox_offset, &bytes[108], 4);
    const auto start = static_cast<size_t>(vox_offset);
    const int16_t dims[2] = {4, 2};
    std::memcpy(&bytes[40], &dims[0], 2);
    std::memcpy(&bytes[48], &dims[1], 2);
    const size_t voxels = bytes.size() - start;
    bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(start), voxels, uint8_t{0});
    test::WriteBytes(out, bytes);
    return out;
}

std::string SaveRefusal(TFormMain& form) {
    try {
        form.ButtonSaveDICOM.Click();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return {};
}

TEST_F(FormGeometry, FourDimensionalNiftiLoadsTheChosenVolumeAndSavesOnlyAChosenOne) {
    const fs::path four_d = FourDimensionalOf(study_.nifti_file, dir_.Path() / "series.nii");
    TFormMain reference;
    OpenNifti(reference, study_.nifti_file);
    OpenDicom(reference, Files());

    TFormMain chosen;
    chosen.NiftiVolume = 2;
    OpenNifti(chosen, four_d);
    EXPECT_EQ(chosen.MemoNIFTI.Lines()[chosen.MemoNIFTI.Lines().size() - 2], "volume 2 of 2");
    OpenDicom(chosen, Files());
    EXPECT_EQ(Voxels(chosen.Volume_N), Voxels(reference.Volume_N));
    EXPECT_EQ(SaveRefusal(chosen), "");
    EXPECT_TRUE(NewSeriesWritten());

    // No choice: the first volume is shown, and "Save DICOM" refuses it.
    fs::remove_all(study_.dicom_folder / "New_DICOM");
    TFormMain unchosen;
    OpenNifti(unchosen, four_d);
    OpenDicom(unchosen, Files());
    EXPECT_EQ(Voxels(unchosen.Volume_N), std::vector<float>(Voxels(reference.Volume_N).size(), 0.0f));
    EXPECT_EQ(SaveRefusal(unchosen),
              "nothing written: " + four_d.string() +
                  " holds 2 volumes; choose one with --nifti-volume T (T from 1 to 2)");
    EXPECT_FALSE(NewSeriesWritten());

    // A volume the file does not hold: refused before anything changes.
    TFormMain beyond;
    beyond.NiftiVolume = 3;
    const size_t lines = beyond.MemoNIFTI.Lines().size();
    try {
        OpenNifti(beyond, four_d);
        ADD_FAILURE() << "volume 3 of 2 was loaded";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "--nifti-volume 3: " + four_d.string() + " holds 2 volumes (1 to 2)");
    }
    EXPECT_EQ(beyond.MemoNIFTI.Lines().size(), lines);
    EXPECT_FALSE(beyond.LoadedNIFTI);
}

TEST_F(FormGeometry, SaveRefusesTwoFilesAtOnePosition) {
    // A copy of the third file: the series has six files at five positions.
    const fs::path copy = study_.dicom_folder / "copy_of_3.dcm";
    fs::copy_file(study_.dicom_files[2], copy);
    std::vector<std::string> files = Files();
    files.push_back(copy.string());
    TFormMain form;
    OpenDicom(form, files);
    OpenNifti(form, study_.nifti_file);
    ASSERT_TRUE(form.Placed_N);
    const std::string refusal = SaveRefusal(form);
    EXPECT_NE(refusal.find(study_.dicom_files[2].string() + " and " + copy.string() + " lie at one position"),
              std::string::npos)
        << refusal;
    EXPECT_NE(refusal.find("a volume holds one file per position"), std::string::npos) << refusal;
    EXPECT_FALSE(NewSeriesWritten());
}

}  // namespace
}  // namespace qv
