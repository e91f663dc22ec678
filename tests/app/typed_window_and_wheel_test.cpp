// The window level and width typed into an edit and confirmed (Return, or
// leaving the edit), the wheel over a view, and where "Open DICOM" starts.
#include <gtest/gtest.h>

#include "app/form_main.h"
#include "ui/runtime.h"

namespace qv {
namespace {

uint8_t Grey(const TPaintBox& box) {
    return box.Canvas.Pixel(0, 0).Red;
}

TEST(TypedWindow, ReturnOrLeavingRedrawsThisSideAndTheCoupledOneAsADragDoes) {
    // Zero volumes: level -10 and width 40 put 0 at (0 + 30) / 40 x 256 = 192.
    struct Case {
        const char* name;
        bool coupled;
        bool by_return;
    };
    const Case cases[] = {{"return, coupled", true, true},
                          {"leaving, coupled", true, false},
                          {"return, alone", false, true},
                          {"leaving, alone", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFormMain form;
        form.CheckBoxSync.SetChecked(c.coupled);
        form.EditWL_D.UserEdit("-10");
        EXPECT_EQ(Grey(form.PaintBoxDICOM), 0);  // typing alone redraws nothing
        if (c.by_return) {
            form.EditWL_D.KeyPress('\r');
        } else {
            form.EditWL_D.Exit();
        }
        EXPECT_EQ(Grey(form.PaintBoxDICOM), 192);
        EXPECT_EQ(Grey(form.PaintBoxNIFTI), c.coupled ? 192 : 0);
        EXPECT_EQ(form.EditWL_N.Text(), c.coupled ? "-10" : "20");
        EXPECT_EQ(form.EditWW_N.Text(), "40");
    }
}

TEST(TypedWindow, OnlyReturnAndLeavingAfterTypingApply) {
    TFormMain form;
    form.CheckBoxSync.SetChecked(false);
    form.EditWW_N.SetText("10");  // a text the program set, not typed
    form.CheckBoxSync.SetChecked(true);
    form.EditWW_N.Exit();  // passing through the edits changes nothing
    form.EditWL_N.Exit();
    EXPECT_EQ(form.EditWW_D.Text(), "40");
    char key = 'a';
    form.EditWW_N.OnKeyPress(&form.EditWW_N, key);  // other keys are the edit's own
    EXPECT_EQ(key, 'a');
    EXPECT_EQ(form.EditWW_D.Text(), "40");
    form.EditWL_N.KeyPress('\r');  // Return applies both edits of the side, typed or not
    EXPECT_EQ(form.EditWW_D.Text(), "10");
    // The other fields' edits have no such events.
    EXPECT_FALSE(form.EditSlice_N.OnKeyPress);
    EXPECT_FALSE(form.EditSeriesNumber.OnExit);
}

TEST(TypedWindow, TextThatIsNoNumberRaisesOnceAndReachesNoOtherView) {
    TFormMain form;
    form.EditWW_N.UserEdit("4x");
    EXPECT_THROW(form.EditWW_N.KeyPress('\r'), EConvertError);
    EXPECT_NO_THROW(form.EditWW_N.Exit());  // already refused: leaving says nothing more
    EXPECT_EQ(form.EditWW_D.Text(), "40");
    form.EditWW_N.UserEdit("4y");
    EXPECT_THROW(form.EditWW_N.Exit(), EConvertError);
    EXPECT_EQ(form.EditWW_D.Text(), "40");
}

TEST(Wheel, OneSlicePerNotchThroughTheTrackBar) {
    TFormMain form;
    form.PaintBoxNIFTI.MouseWheel(0, kWheelDelta, 10, 10);
    EXPECT_EQ(form.Slice_N, 7);
    EXPECT_EQ(form.EditSlice_N.Text(), "8/12");
    EXPECT_EQ(form.Slice_D, 7);  // coupled
    EXPECT_EQ(form.EditSlice_D.Text(), "8/12");
    form.PaintBoxDICOM.MouseWheel(0, -3 * kWheelDelta, 10, 10);
    EXPECT_EQ(form.TrackBarDICOM.Position(), 4);
    EXPECT_EQ(form.TrackBarNIFTI.Position(), 4);
    form.PaintBoxNIFTI.MouseWheel(0, 100 * kWheelDelta, 10, 10);  // limited by the track bar
    EXPECT_EQ(form.EditSlice_N.Text(), "12/12");

    form.CheckBoxSync.SetChecked(false);
    form.Volume_D.At(10, 0, 0) = 30.0f;
    form.PaintBoxDICOM.MouseWheel(0, -kWheelDelta, 0, 0);
    EXPECT_EQ(form.Slice_D, 10);
    EXPECT_EQ(form.Slice_N, 11);               // not coupled: the other side stays
    EXPECT_EQ(Grey(form.PaintBoxDICOM), 192);  // the new slice is drawn

    form.EditWL_D.SetText("x");  // a failing paint raises, the slice has moved
    EXPECT_THROW(form.PaintBoxDICOM.MouseWheel(0, -kWheelDelta, 0, 0), EConvertError);
    EXPECT_EQ(form.EditSlice_D.Text(), "10/12");
}

TEST(OpenDialogs, OpenDicomStartsBesideTheNiftiFileUntilItIsUsed) {
    TFormMain form;
    form.OpenDialogNIFTI.Chooser = [](TOpenDialog&) { return false; };
    form.ButtonOpenNIFTY.Click();  // cancelled: no folder yet
    EXPECT_EQ(form.OpenDialogDICOM.InitialDir, "");
    form.OpenDialogNIFTI.Choose({"/no/such/folder/volume.nii"});
    EXPECT_THROW(form.ButtonOpenNIFTY.Click(), std::exception);  // the load fails; the choice stands
    EXPECT_EQ(form.OpenDialogNIFTI.InitialDir, "/no/such/folder");
    EXPECT_EQ(form.OpenDialogDICOM.InitialDir, "/no/such/folder");
    form.OpenDialogDICOM.InitialDir = "/series";  // used since
    form.OpenDialogNIFTI.Choose({"/elsewhere/volume.nii"});
    EXPECT_THROW(form.ButtonOpenNIFTY.Click(), std::exception);
    EXPECT_EQ(form.OpenDialogDICOM.InitialDir, "/series");
}

}  // namespace
}  // namespace qv
