// The window draws a segmentation chosen with "Open DICOM" over the DICOM view.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/form_main.h"
#include "app/segmentation_choice.h"
#include "demo/demo_study.h"
#include "seg/seg_reader.h"
#include "seg_file_writer.h"
#include "test_support.h"

namespace qv {
namespace {

constexpr int kSize = 32;  // the demo's rows and columns: 16 view pixels a voxel
constexpr int kShown = 3;  // the slice the view shows after the import (7 / 2)

// Each test starts with the demo series already open and its picture kept in `plain`, so a test
// can open a segmentation and compare against the unmarked view at once.
class SegmentationOverlay : public ::testing::Test {
protected:
    void SetUp() override {
        seg::UseToolkitReader();  // as the window's program does at start
        DemoStudyOptions options;
        options.size = kSize;
        options.slices = 7;
        options.uid_root = "1.2.3.";
        study = WriteDemoStudy(dir.Path() / "study", options);
        for (const auto& file : study.dicom_files) series.push_back(file.string());
        OpenDicom(series);
        // Must be copied before a test opens a segmentation: Plain() and the whole-picture
        // comparisons take this as the view without an overlay.
        plain = form.PaintBoxDICOM.Canvas.Rgb();
    }
    // Goes through the dialog and the button as a user does; an error raised while loading comes
    // out of Click() to the caller, which the refusal test relies on.
    void OpenDicom(const std::vector<std::string>& files) {
        form.OpenDialogDICOM.Choose(files);
        form.ButtonOpenDICOM.Click();
    }
    // Segment 1 (red) on the shown slice, named by its source image; segment 2
    // (no colour given) on it by position only.
    test::TestSegmentation OnShownSlice() const {
        test::TestSegmentation seg;
        seg.rows = seg.columns = kSize;
        seg.referenced_series = {study.series_uid};
        seg.segments = {{1, "Liver", std::array<uint16_t, 3>{34891, 53480, 50167}},
                        {2, "Spleen", std::nullopt}};
        // The UID comes from the open form, so a series must be loaded before this is called. The
        // square covers rows 2 to 11 and columns 4 to 13.
        test::TestFrame named{1, std::nullopt, UidText(form.Templates_D[kShown].record->SOPInstanceUID),
                              Square(2, 4, 10)};
        // With an empty UID, the slice position is what ties this frame to the slice. The square
        // covers rows 20 to 24 and columns 20 to 24.
        test::TestFrame placed{2, form.Grid_D.slices[kShown]->position, "", Square(20, 20, 5)};
        seg.frames = {named, placed};
        return seg;
    }
    // A mask in row order, one byte a pixel, 1 inside the square. The square must fit: row + side
    // and column + side may not exceed kSize, or the writes wrap into the next row or leave the
    // vector.
    static std::vector<uint8_t> Square(int row, int column, int side) {
        std::vector<uint8_t> pixels(kSize * kSize, 0);
        for (int r = row; r < row + side; ++r)
            for (int c = column; c < column + side; ++c) pixels[static_cast<size_t>(r) * kSize + c] = 1;
        return pixels;
    }
    // Files that must exist together need different names, since the name alone decides the path.
    std::string Written(const test::TestSegmentation& seg, const std::string& name = "seg.dcm") {
        const auto path = dir.Path() / name;
        test::WriteTestSegmentation(path, seg);
        return path.string();
    }
    // The view pixel in the middle of voxel (row, column), and the same before any overlay.
    std::array<int, 3> Shown(int row, int column) const {
        return At(form.PaintBoxDICOM.Canvas.Rgb(), row, column);
    }
    std::array<int, 3> Plain(int row, int column) const { return At(plain, row, column); }
    static std::array<int, 3> At(const std::vector<uint8_t>& rgb, int row, int column) {
        // The canvas is 512 pixels wide with three bytes a pixel, so voxel row 2 is read in view
        // row 40, which begins at byte 40 * 512 * 3 = 61440.
        const size_t i = (static_cast<size_t>(row * 16 + 8) * 512 + static_cast<size_t>(column * 16 + 3)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
    // An even mix, with halves rounded up: grey 100 under colour 255 gives (100 + 255 + 1) / 2 =
    // 178. The sum is taken in int, as it would not fit a byte.
    static std::array<int, 3> Blend(std::array<int, 3> grey, std::array<uint8_t, 3> colour) {
        for (size_t k = 0; k < 3; ++k) grey[k] = (grey[k] + colour[k] + 1) / 2;
        return grey;
    }

    test::TempDir dir;
    DemoStudy study;
    std::vector<std::string> series;
    TFormMain form;
    std::vector<uint8_t> plain;  // the view of the shown slice without a segmentation
};

TEST_F(SegmentationOverlay, ASegmentationBesideItsSeriesIsDrawnInItsColours) {
    std::vector<std::string> files = series;
    // Placed third among the slices, so the segmentation has to be recognised wherever it stands
    // in the choice.
    files.insert(files.begin() + 2, Written(OnShownSlice()));
    OpenDicom(files);
    EXPECT_EQ(form.MemoDICOM.Lines().back(), "Segmentation: 2 segments, 2 frames");
    EXPECT_EQ(form.UsableFiles_D, 7);  // the segmentation is no image of the series
    // Fatal if it fails, because `plain` and both frames belong to this slice and the pixel checks
    // below would mean nothing on another.
    ASSERT_EQ(form.Slice_D, kShown);
    const std::array<uint8_t, 3> red = form.Segmentation_D->segments[0].rgb;
    const std::array<uint8_t, 3> spleen = seg::DefaultSegmentColour(2);
    // Opposite corners of the first square are tinted, while the voxels just below and just left
    // of it are not, which would expose a shift or swapped axes.
    EXPECT_EQ(Shown(2, 4), Blend(Plain(2, 4), red));
    EXPECT_EQ(Shown(11, 13), Blend(Plain(11, 13), red));
    EXPECT_EQ(Shown(12, 13), Plain(12, 13));
    EXPECT_EQ(Shown(2, 3), Plain(2, 3));
    EXPECT_EQ(Shown(24, 24), Blend(Plain(24, 24), spleen));
    EXPECT_EQ(Shown(25, 24), Plain(25, 24));
    // Another slice has no frames: drawn as without a segmentation.
    form.TrackBarDICOM.UserScroll(kShown + 1);
    // Taken while the segmentation is loaded, then compared below with the same slice after the
    // series is reopened without it.
    const std::vector<uint8_t> other = form.PaintBoxDICOM.Canvas.Rgb();
    form.TrackBarDICOM.UserScroll(kShown);
    EXPECT_EQ(Shown(2, 4), Blend(Plain(2, 4), red));
    OpenDicom(series);
    form.TrackBarDICOM.UserScroll(kShown + 1);
    EXPECT_EQ(form.PaintBoxDICOM.Canvas.Rgb(), other);
}

TEST_F(SegmentationOverlay, ChosenAloneItGoesOverTheSeriesShownUntilAnotherIsOpened) {
    OpenDicom({Written(OnShownSlice())});
    EXPECT_EQ(form.MemoDICOM.Lines().back(), "Segmentation: 2 segments, 2 frames");
    EXPECT_EQ(form.UsableFiles_D, 7);
    EXPECT_EQ(Shown(5, 5), Blend(Plain(5, 5), form.Segmentation_D->segments[0].rgb));
    OpenDicom(series);  // a series opened without it: the overlay goes
    EXPECT_EQ(form.Segmentation_D, nullptr);
    EXPECT_EQ(form.PaintBoxDICOM.Canvas.Rgb(), plain);
}

TEST_F(SegmentationOverlay, OneOfAnotherSeriesOrSizeIsRefusedAndNothingChanges) {
    test::TestSegmentation other = OnShownSlice();
    other.referenced_series = {"1.2.3.999"};
    test::TestSegmentation smaller = OnShownSlice();
    smaller.rows = smaller.columns = 8;
    // 8 x 8 = 64 pixels, so the file agrees with itself and differs from the series in size alone.
    for (auto& frame : smaller.frames) frame.pixels.resize(64);
    // `path` is chosen last, after the files in `beside`; an empty `beside` means the segmentation
    // is chosen alone, over the series already shown. `message` need only be part of the error
    // text.
    struct Case {
        std::string path;
        std::vector<std::string> beside;
        std::string message;
    };
    const Case cases[] = {
        {Written(other, "other.dcm"), series,
         "the segmentation references series 1.2.3.999, not this series (" + study.series_uid + ")"},
        {Written(other, "other.dcm"), {}, "the segmentation references series 1.2.3.999, not this series"},
        {Written(smaller, "small.dcm"), series,
         "the segmentation's frames are 8 x 8 pixels, the series' images 32 x 32"},
        {Written(OnShownSlice(), "a.dcm"),
         {Written(OnShownSlice(), "b.dcm")},
         "choose one segmentation at a time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const size_t lines = form.MemoDICOM.Lines().size();
        std::vector<std::string> files = c.beside;
        files.push_back(c.path);
        try {
            OpenDicom(files);
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        EXPECT_EQ(form.MemoDICOM.Lines().size(), lines);
        EXPECT_EQ(form.Segmentation_D, nullptr);
        EXPECT_EQ(form.UsableFiles_D, 7);
        // Paints again from the form's present state; without this the canvas could still hold the
        // old picture and hide a change.
        form.PaintBoxDICOMPaint(nullptr);
        EXPECT_EQ(form.PaintBoxDICOM.Canvas.Rgb(), plain);
    }
}

}  // namespace
}  // namespace qv
