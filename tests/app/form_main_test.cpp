/*
 * Drives the main form through its controls and handlers, as a front end would, and reads back the
 * slice positions, edit texts and canvas pixels. Each test builds its own form, so the state they
 * could share is the environment variable the UID test sets and removes. A fresh form has two
 * black volumes of 256 x 256 x 12, a window of level 20 and width 40, and the two views coupled;
 * many expected numbers below follow from these. Volumes are resized by setting the matrix fields,
 * then freeing, allocating and clearing, in that order.
 */
#include "app/form_main.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "pipeline/uid_root.h"
#include "ui/runtime.h"

namespace qv {
namespace {

TEST(FormMain, StartsWithBothViewsOnTheMiddleSlice) {
    TFormMain form;
    EXPECT_EQ(form.TrackBarNIFTI.Max(), 11);
    // The middle slice is 12 div 2 = 6, counted from 0; the edits count from 1 and so show 7.
    EXPECT_EQ(form.TrackBarNIFTI.Position(), 6);
    EXPECT_EQ(form.TrackBarDICOM.Max(), 11);
    EXPECT_EQ(form.TrackBarDICOM.Position(), 6);
    EXPECT_EQ(form.Slice_N, 6);
    EXPECT_EQ(form.Slice_D, 6);
    EXPECT_EQ(form.EditSlice_N.Text(), "7/12");
    EXPECT_EQ(form.EditSlice_D.Text(), "7/12");
    EXPECT_FALSE(form.ButtonSaveDICOM.Enabled());
    EXPECT_TRUE(form.CheckBoxSync.Checked());
    EXPECT_EQ(form.SliceFiles_D, std::vector<std::string>(12));
    for (Volume* volume : {&form.Volume_N, &form.Volume_D}) {
        EXPECT_EQ(volume->Columns(), 256);
        EXPECT_EQ(volume->Rows(), 256);
        EXPECT_EQ(volume->Slices(), 12);
        // A step of 997 is no multiple or divisor of the row length 256, so the samples fall in
        // varying columns across the 12 slices without testing every voxel.
        for (size_t i = 0; i < volume->VoxelCount(); i += 997) ASSERT_EQ(volume->Slice(0)[i], 0.0f);
    }
    EXPECT_EQ(form.DragWL_N, 20);
    EXPECT_EQ(form.DragWW_D, 40);
    EXPECT_EQ(form.Pixels_N.size(), 512u * 512u);
    EXPECT_FALSE(form.LoadedNIFTI || form.LoadedDICOM);
    EXPECT_EQ(form.UidRoot, kDefaultUidRoot);
    EXPECT_EQ(form.UidRoot, "2.25.");  // the UUID-derived arc: every new UID is one random integer under it
    // Both views are black with the blue centre line.
    EXPECT_EQ(form.PaintBoxNIFTI.Canvas.Pixel(10, 10), clBlack);
    // The centre line is at 512 / 2 = 256 and one pixel wide, as the black pixel at 257 shows.
    for (int y = 0; y < 512; ++y) ASSERT_EQ(form.PaintBoxDICOM.Canvas.Pixel(256, y), clBlue);
    EXPECT_EQ(form.PaintBoxDICOM.Canvas.Pixel(257, 100), clBlack);
}

TEST(FormMain, ControlsCarryTheirDesignedPlacesTextsAndTabOrder) {
    TFormMain form;
    const auto controls = form.Controls();
    ASSERT_EQ(controls.size(), 30u);
    std::vector<int> tab_orders;
    for (TControl* control : controls)
        if (control->TabOrder >= 0) tab_orders.push_back(control->TabOrder);
    // Once sorted, the orders must be exactly 0, 1, 2 and so on, which catches a gap as well as a
    // duplicate. Controls with -1 take no focus and are left out.
    std::sort(tab_orders.begin(), tab_orders.end());
    for (int i = 0; i < static_cast<int>(tab_orders.size()); ++i) EXPECT_EQ(tab_orders[i], i);
    EXPECT_EQ(form.ButtonOpenNIFTY.Caption, "Open NifTI");
    EXPECT_EQ(form.CheckBoxSync.Caption, "Syncronize");
    EXPECT_EQ(form.ButtonSaveDICOM.Bounds.Left, 392);
    EXPECT_EQ(form.ButtonSaveDICOM.Bounds.Width, 256);
    EXPECT_EQ(form.EditSeriesNumber.Text(), "99");
    EXPECT_EQ(form.MemoNIFTI.Lines(), std::vector<std::string>{"NIFTI Information"});
    EXPECT_EQ(form.OpenDialogNIFTI.Filter, "NifTI|*.nii|ALL|*.*");
    EXPECT_TRUE(form.OpenDialogDICOM.MultiSelect);
}

TEST(FormMain, CleanFileNameKeepsPrintableCharactersFileNamesAllow) {
    TFormMain form;
    EXPECT_EQ(form.CleanFileName("2012/02/284:40:29"), "2012022844029");
    // The blank before PM goes too, not just the slashes and colons.
    EXPECT_EQ(form.CleanFileName("2/28/20124:40:29 PM"), "228201244029PM");
    EXPECT_EQ(form.CleanFileName("C:\\dir/x?.txt"), "Cdirx.txt");
}

TEST(UidRoot, SettingIsValidatedAndConfigurable) {
    EXPECT_EQ(TFormMain(nullptr, "1.2.3.").UidRoot, "1.2.3.");
    // Among the cases are a missing final dot, an empty component, a leading zero, a letter and a
    // leading dot. The last one is well formed part by part, but has 18 components in 45
    // characters.
    for (const char* bad :
         {"", "1.2.3", "1..2.", "1.02.", "1.2a.", ".1.2.", "1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18."}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(TFormMain(nullptr, std::string(bad)), std::invalid_argument);
    }
    // The variable is read each time a form is built without an explicit root, so the second value
    // takes effect at once. The final 1 overwrites a value already set.
    setenv("QUORVANE_UID_ROOT", "1.2.40.0.", 1);
    EXPECT_EQ(TFormMain().UidRoot, "1.2.40.0.");
    setenv("QUORVANE_UID_ROOT", "1.2.x.", 1);
    EXPECT_THROW(TFormMain(), std::invalid_argument);
    // Later tests in the same process expect the default root, so the variable must not outlive
    // this test.
    unsetenv("QUORVANE_UID_ROOT");
}

// Rebuilds the NIfTI volume at a new size the way a loader does.
void LoadNiftiSize(TFormMain& form, int32_t x, int32_t y, int32_t z) {
    // The sizes must be in place before AllocateVolume_N, which builds the volume from them.
    form.MatrixX_N = x;
    form.MatrixY_N = y;
    form.MatrixZ_N = z;
    form.FreeVolume_N();
    form.AllocateVolume_N();
    form.ClearVolume_N();
}

TEST(VolumeStore, ASmallerVolumePullsTheTrackBarAndTheCoupledView) {
    TFormMain form;
    LoadNiftiSize(form, 64, 64, 4);
    EXPECT_EQ(form.TrackBarNIFTI.Max(), 3);
    // The new maximum of 3 first pulls the bar down from 6, then the bar goes to the middle, 4 div
    // 2 = 2.
    EXPECT_EQ(form.Slice_N, 2);
    EXPECT_EQ(form.EditSlice_N.Text(), "3/4");
    EXPECT_EQ(form.Slice_D, 2);  // the DICOM view followed to 3, then 2
    EXPECT_EQ(form.Volume_N.Columns(), 64);

    // 30 slices beside 12 DICOM slices: the coupling pulls both views to 11.
    TFormMain other;
    LoadNiftiSize(other, 256, 256, 30);
    // The middle of 30 is 15, but the DICOM bar stops at its maximum of 11 and its handler sends
    // 11 back.
    EXPECT_EQ(other.Slice_N, 11);
    EXPECT_EQ(other.Slice_D, 11);
    EXPECT_EQ(other.EditSlice_N.Text(), "12/30");
}

// A rebuild whose middle slice is the one already on show moves no track bar,
// yet the slice text must give the new count.
TEST(VolumeStore, TheSliceTextGivesTheNewCountWhenTheTrackBarStays) {
    struct Case {
        const char* name;
        int32_t nifti_slices, dicom_slices;  // 0: that side is not rebuilt
        bool dicom_first;
        const char* nifti_text;
        const char* dicom_text;
    };
    // 13 div 2 is 6, the same middle as for 12, so no bar moves. In the cases of 10, the first
    // rebuild takes both bars to 5, and the second finds its bar already there.
    const Case cases[] = {
        {"NIfTI 13 beside 12", 13, 0, false, "7/13", "7/12"},
        {"DICOM 13 beside 12", 0, 13, true, "7/12", "7/13"},
        {"NIfTI 10, then DICOM 10", 10, 10, false, "6/10", "6/10"},
        {"DICOM 10, then NIfTI 10", 10, 10, true, "6/10", "6/10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFormMain form;
        auto rebuild_dicom = [&] {
            if (c.dicom_slices == 0) return;
            form.MatrixZ_D = c.dicom_slices;
            form.FreeVolume_D();
            form.AllocateVolume_D();
            form.ClearVolume_D();
        };
        if (c.dicom_first) rebuild_dicom();
        if (c.nifti_slices != 0) LoadNiftiSize(form, 256, 256, c.nifti_slices);
        if (!c.dicom_first) rebuild_dicom();
        EXPECT_EQ(form.EditSlice_N.Text(), c.nifti_text);
        EXPECT_EQ(form.EditSlice_D.Text(), c.dicom_text);
    }
}

TEST(VolumeStore, MatricesMatchAndTheSaveRule) {
    TFormMain form;
    EXPECT_TRUE(form.MatricesMatch());
    // Only the field changes here; the volume still has 12 slices, so the comparison goes by the
    // matrix fields.
    form.MatrixZ_N = 11;
    EXPECT_FALSE(form.MatricesMatch());

    // Only a DICOM series: enabled. A NIfTI volume of another size: disabled.
    form.LoadedDICOM = true;
    form.EnableSaveAfterDicomImport();
    // The matrices still differ, 11 against 12 slices, but that does not count until a NIfTI
    // volume is loaded.
    EXPECT_TRUE(form.ButtonSaveDICOM.Enabled());
    form.LoadedNIFTI = true;
    form.EnableSaveAfterNiftiLoad();
    EXPECT_FALSE(form.ButtonSaveDICOM.Enabled());
    form.MatrixZ_N = 12;
    form.EnableSaveAfterNiftiLoad();
    EXPECT_TRUE(form.ButtonSaveDICOM.Enabled());
}

TEST(VolumeStore, AnImpossibleSizeLeavesAnEmptyVolumeThatAgreesWithItsSizes) {
    TFormMain form;
    form.MatrixX_N = 1 << 20;
    form.MatrixY_N = 1 << 20;
    form.MatrixZ_N = 1 << 20;
    form.FreeVolume_N();
    try {
        form.AllocateVolume_N();
        // Reached only if the allocation returns normally, which would otherwise let the test pass
        // without checking the message.
        ADD_FAILURE() << "a volume of 2^60 floats was built";
    } catch (const std::runtime_error& error) {  // says what was asked for
        // 2^60 floats of 4 bytes are 2^62 bytes, or 2^42 = 4398046511104 MiB.
        EXPECT_STREQ(error.what(),
                     "Out of memory for a volume of 1048576 x 1048576 x 1048576 (4398046511104 MiB)");
    }
    // The fields held 2^20 before the failure; they must come back to the empty volume's sizes, or
    // later code would index voxels that do not exist.
    EXPECT_EQ(form.MatrixX_N, form.Volume_N.Columns());
    EXPECT_EQ(form.MatrixZ_N, form.Volume_N.Slices());
    EXPECT_TRUE(form.Volume_N.Empty());
    form.PaintBoxNIFTIPaint(&form);  // draws black, reads nothing
    EXPECT_EQ(form.PaintBoxNIFTI.Canvas.Pixel(5, 5), clBlack);
}

TEST(SliceNavigation, PositionsAndTexts) {
    TFormMain form;
    // With the coupling on, the DICOM bar would follow to 0 and 11 and the last check would fail.
    form.CheckBoxSync.SetChecked(false);
    form.TrackBarNIFTI.UserScroll(0);
    EXPECT_EQ(form.EditSlice_N.Text(), "1/12");
    form.TrackBarNIFTI.UserScroll(11);
    EXPECT_EQ(form.EditSlice_N.Text(), "12/12");
    EXPECT_EQ(form.Slice_D, 6);  // not coupled: the other side stays
}

TEST(SliceNavigation, CoupledBarsNestAtMostThreeDeep) {
    // NIfTI 20 slices, DICOM 12, both at 5; NIfTI moved to 15.
    TFormMain form;
    LoadNiftiSize(form, 256, 256, 20);
    form.TrackBarNIFTI.UserScroll(5);
    ASSERT_EQ(form.TrackBarDICOM.Position(), 5);
    // The DICOM bar limits 15 to 11 and runs its handler, which moves the NIfTI bar to 11. That
    // handler sets the DICOM bar to 11 again, which changes nothing, and so the nesting ends.
    form.TrackBarNIFTI.UserScroll(15);
    EXPECT_EQ(form.Slice_N, 11);
    EXPECT_EQ(form.Slice_D, 11);
    EXPECT_EQ(form.TrackBarNIFTI.Position(), 11);
    EXPECT_EQ(form.EditSlice_N.Text(), "12/20");
    EXPECT_EQ(form.EditSlice_D.Text(), "12/12");

    // The same with the DICOM bar already at 11: only the NIfTI view moves.
    form.TrackBarNIFTI.UserScroll(15);
    // 15 is again limited to 11, but the DICOM bar already stands there, so its OnChange does not
    // run and nothing pulls the NIfTI bar back.
    EXPECT_EQ(form.Slice_N, 15);
    EXPECT_EQ(form.EditSlice_N.Text(), "16/20");
    EXPECT_EQ(form.Slice_D, 11);
}

TEST(WindowDrag, RightButtonDragFollowsTheTravelFromThePress) {
    TFormMain form;
    form.PaintBoxNIFTI.MouseDown(TMouseButton::mbRight, ssRight, 100, 200);
    struct Step {
        int x, y;
        const char* width;
        const char* level;
    };
    // Width is 40 plus the travel to the right, level 20 plus the travel upward, both from the
    // press at (100, 200). The second step gives a width of 40 - 50 = -10, held at 1, and a level
    // of 20 - 60 = -40. The third returns to the start values, which adding up single moves would
    // not do after that limit.
    const Step steps[] = {{130, 180, "70", "40"}, {50, 260, "1", "-40"}, {100, 200, "40", "20"}};
    for (const auto& step : steps) {
        form.PaintBoxNIFTI.MouseMove(ssRight, step.x, step.y);
        EXPECT_EQ(form.EditWW_N.Text(), step.width);
        EXPECT_EQ(form.EditWL_N.Text(), step.level);
        EXPECT_EQ(form.EditWW_D.Text(), step.width);  // coupled
        EXPECT_EQ(form.EditWL_D.Text(), step.level);
    }
    form.PaintBoxNIFTI.MouseMove(ssLeft, 0, 0);  // left button only: nothing
    EXPECT_EQ(form.EditWW_N.Text(), "40");

    // A coupled drag over the DICOM view leaves the NIfTI anchors alone.
    form.EditWW_D.SetText("10");
    form.PaintBoxDICOM.MouseDown(TMouseButton::mbRight, ssRight, 0, 0);
    form.PaintBoxDICOM.MouseMove(ssRight, 5, -5);
    // The DICOM edits hold width 10 and level 20 at the press; 5 right and 5 up make 15 and 25,
    // and the coupling copies them across.
    EXPECT_EQ(form.EditWW_N.Text(), "15");
    EXPECT_EQ(form.EditWL_N.Text(), "25");
    EXPECT_EQ(form.DragWW_N, 40);
    EXPECT_EQ(form.DragX_N, 100);
}

TEST(WindowDrag, TheDragChangesThePicture) {
    TFormMain form;
    form.Volume_N.At(6, 0, 0) = 30.0f;
    // Writing a voxel repaints nothing, so the handler is run by hand; slice 6 is the one on show.
    form.PaintBoxNIFTIPaint(&form);
    EXPECT_EQ(form.PaintBoxNIFTI.Canvas.Pixel(0, 0).Red, 192);  // (30 - 0) / 40 x 256
    form.PaintBoxNIFTI.MouseDown(TMouseButton::mbRight, ssRight, 0, 0);
    form.PaintBoxNIFTI.MouseMove(ssRight, 0, -10);  // level 30: low = 10
    // (30 - 10) / 40 x 256 = 128. No paint call is needed here, because the move itself repaints.
    EXPECT_EQ(form.PaintBoxNIFTI.Canvas.Pixel(0, 0).Red, 128);
}

TEST(Paint, TextThatIsNoNumberEndsThePaintBeforeTheScreenChanges) {
    TFormMain form;
    // At level 20 and width 40 this voxel would be drawn at 255, so a black pixel below shows that
    // the canvas was not touched.
    form.Volume_N.At(6, 0, 0) = 40.0f;
    form.EditWL_N.SetText("abc");
    EXPECT_THROW(form.PaintBoxNIFTIPaint(&form), EConvertError);
    EXPECT_EQ(form.PaintBoxNIFTI.Canvas.Pixel(0, 0), clBlack);
    EXPECT_THROW(form.PaintBoxNIFTI.MouseDown(TMouseButton::mbRight, ssRight, 7, 8), EConvertError);
    EXPECT_EQ(form.DragX_N, 7);  // the position was captured before the parse
}

TEST(Paint, ASliceIndexBeyondTheVolumeDrawsBlack) {
    TFormMain form;
    form.Volume_D.At(6, 0, 0) = 40.0f;
    form.MatrixZ_D = 0;
    form.FreeVolume_D();
    form.AllocateVolume_D();
    form.ClearVolume_D();
    EXPECT_EQ(form.Slice_D, 6);  // the old index stays; there is no slice to show
    form.PaintBoxDICOMPaint(&form);
    EXPECT_EQ(form.PaintBoxDICOM.Canvas.Pixel(0, 0), clBlack);
    // The list of slice files is rebuilt with the volume, one entry per slice, so no slices leave
    // it empty.
    EXPECT_TRUE(form.SliceFiles_D.empty());
}

TEST(SwapSI, ReversesTheNiftiSlicesAndKeepsTheSliceOnShow) {
    TFormMain form;
    for (int k = 0; k < 12; ++k) form.Volume_N.At(k, 0, 0) = static_cast<float>(k);
    // Click does nothing on a disabled button, so this also relies on the button being enabled in
    // a fresh form.
    form.ButtonSwapSI.Click();
    // Slice k now holds 11 - k, so slice 6 holds 5 while the position stays at 6.
    EXPECT_EQ(form.Volume_N.At(6, 0, 0), 5.0f);
    EXPECT_EQ(form.Volume_N.At(0, 0, 0), 11.0f);
    EXPECT_EQ(form.EditSlice_N.Text(), "7/12");
    // (5 - 0) / 40 x 256 = 32, where the old value 6 would give 38; the click has repainted the
    // view.
    EXPECT_EQ(form.PaintBoxNIFTI.Canvas.Pixel(0, 0).Red, 32);  // value 5 under the default window
    form.ButtonSwapSI.Click();
    // A second reversal restores the order, and exact comparison is right because values are
    // moved, not recomputed.
    for (int k = 0; k < 12; ++k) EXPECT_EQ(form.Volume_N.At(k, 0, 0), static_cast<float>(k));
    EXPECT_EQ(form.Volume_D.At(0, 0, 0), 0.0f);  // the DICOM side is untouched
}

}  // namespace
}  // namespace qv
