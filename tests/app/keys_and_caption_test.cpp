// The keyboard of the window (the slice keys over a view, the shortcuts of the
// three buttons) and its title, which names what is open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/form_main.h"
#include "app/slice_keys.h"
#include "app/slice_text.h"
#include "app/window_caption.h"
#include "demo/demo_study.h"
#include "test_support.h"
#include "ui/runtime.h"

namespace qv {
namespace {

TEST(SliceKeys, EachKeyStepsWithinTheFirstAndLastSlice) {
    struct Case {
        uint16_t key;
        int position;
        int expected;
    };
    const Case cases[] = {
        {vkUp, 5, 6},     {vkDown, 5, 4}, {vkPrior, 0, 10},  {vkNext, 11, 1},
        {vkHome, 5, 0},   {vkEnd, 5, 11}, {vkUp, 11, 11},    {vkDown, 0, 0},  // no step beyond the ends
        {vkPrior, 5, 11}, {vkNext, 5, 0}, {vkPrior, 11, 11}, {vkNext, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " at " << c.position);
        EXPECT_EQ(SliceForKey(c.key, 0, c.position, 0, 11), c.expected);
    }
    // A track bar of no slices (maximum -1) still has its one position.
    EXPECT_EQ(SliceForKey(vkEnd, 0, 0, 0, -1), 0);
    EXPECT_EQ(SliceForKey(vkUp, 0, 0, 0, -1), 0);
}

TEST(SliceKeys, OtherKeysAndHeldModifiersAreLeftAlone) {
    EXPECT_EQ(SliceForKey('O', 0, 5, 0, 11), std::nullopt);
    EXPECT_EQ(SliceForKey(0, 0, 5, 0, 11), std::nullopt);
    for (TShiftState held : {TShiftState{ssShift}, TShiftState{ssCtrl}, TShiftState{ssAlt}}) {
        EXPECT_EQ(SliceForKey(vkUp, held, 5, 0, 11), std::nullopt) << int{held};
    }
    EXPECT_EQ(SliceForKey(vkUp, ssRight, 5, 0, 11), 6);  // a mouse button held is no modifier
}

// Presses key in the window and says whether the form took it.
bool Press(TFormMain& form, uint16_t key, TShiftState shift = 0) {
    form.KeyDown(key, shift);
    return key == 0;
}

void PointAt(TPaintBox& box) {
    box.MouseEnter();
    box.MouseMove(0, 10, 10);
}

TEST(SliceKeysOverAView, StepTheViewUnderThePointerAndTheCoupledOne) {
    struct Step {
        uint16_t key;
        int slice;  // of the view under the pointer, and of the other view while coupled
    };
    const Step steps[] = {{vkUp, 7},   {vkUp, 8},   {vkDown, 7}, {vkPrior, 11}, {vkPrior, 11}, {vkNext, 1},
                          {vkNext, 0}, {vkEnd, 11}, {vkUp, 11},  {vkHome, 0},   {vkDown, 0}};
    for (bool nifti_side : {true, false}) {
        SCOPED_TRACE(nifti_side ? "NIfTI view" : "DICOM view");
        TFormMain form;
        TPaintBox& box = nifti_side ? form.PaintBoxNIFTI : form.PaintBoxDICOM;
        TEdit& slice_edit = nifti_side ? form.EditSlice_N : form.EditSlice_D;
        TEdit& other_edit = nifti_side ? form.EditSlice_D : form.EditSlice_N;
        PointAt(box);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.key);
            EXPECT_TRUE(Press(form, step.key));
            EXPECT_EQ(slice_edit.Text(), SliceText(step.slice, 12));
            EXPECT_EQ(other_edit.Text(), SliceText(step.slice, 12));
            EXPECT_EQ(form.Slice_N, step.slice);
            EXPECT_EQ(form.Slice_D, step.slice);
        }
        form.CheckBoxSync.SetChecked(false);
        EXPECT_TRUE(Press(form, vkEnd));
        EXPECT_EQ(slice_edit.Text(), "12/12");
        EXPECT_EQ(other_edit.Text(), "1/12");  // not coupled: the other side stays
    }
}

TEST(SliceKeysOverAView, ThePointerElsewhereOrAModifierLeavesTheKeyAlone) {
    TFormMain form;
    EXPECT_FALSE(Press(form, vkUp));  // the pointer over no view
    PointAt(form.PaintBoxDICOM);
    EXPECT_FALSE(Press(form, vkUp, ssCtrl));
    EXPECT_FALSE(Press(form, vkHome, ssShift));
    EXPECT_FALSE(Press(form, 'A'));
    form.PaintBoxDICOM.MouseLeave();
    EXPECT_FALSE(Press(form, vkUp));
    // A drag goes on beyond the box: its moves there put the pointer outside.
    PointAt(form.PaintBoxNIFTI);
    form.PaintBoxNIFTI.MouseMove(ssRight, 512, 10);
    EXPECT_FALSE(Press(form, vkUp));
    form.PaintBoxNIFTI.MouseMove(ssRight, 511, -1);
    EXPECT_FALSE(Press(form, vkUp));
    form.PaintBoxNIFTI.MouseMove(ssRight, 511, 511);
    EXPECT_TRUE(Press(form, vkUp));
    EXPECT_EQ(form.Slice_N, 7);
    EXPECT_EQ(form.Slice_D, 7);
}

TEST(SliceKeysOverAView, AFailingPaintRaisesAfterTheKeyWasTakenAndTheSliceMoved) {
    TFormMain form;
    PointAt(form.PaintBoxDICOM);
    form.EditWL_D.SetText("x");
    uint16_t key = vkDown;
    EXPECT_THROW(form.KeyDown(key, 0), EConvertError);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(form.EditSlice_D.Text(), "6/12");
}

TEST(Shortcuts, CtrlOOpensTheNiftiCtrlShiftOTheSeriesCtrlSSavesWhenEnabled) {
    TFormMain form;
    std::vector<std::string> asked;
    form.OpenDialogNIFTI.Chooser = [&](TOpenDialog&) {
        asked.push_back("NIfTI");
        return false;
    };
    form.OpenDialogDICOM.Chooser = [&](TOpenDialog&) {
        asked.push_back("DICOM");
        return false;
    };
    int saves = 0;
    form.ButtonSaveDICOM.OnClick = [&](TObject*) { ++saves; };

    EXPECT_TRUE(Press(form, 'O', ssCtrl));
    EXPECT_EQ(asked, std::vector<std::string>{"NIfTI"});
    EXPECT_TRUE(Press(form, 'O', ssCtrl | ssShift));
    EXPECT_EQ(asked, (std::vector<std::string>{"NIfTI", "DICOM"}));
    EXPECT_FALSE(Press(form, 'S', ssCtrl));  // "Save DICOM" is disabled: nothing happens
    EXPECT_EQ(saves, 0);
    form.ButtonSaveDICOM.SetEnabled(true);
    EXPECT_TRUE(Press(form, 'S', ssCtrl | ssLeft));  // a mouse button held does not matter
    EXPECT_EQ(saves, 1);

    // Other modifiers, or none, are no shortcut, over a view or not.
    PointAt(form.PaintBoxNIFTI);
    for (TShiftState shift :
         {TShiftState{0}, TShiftState{ssShift}, TShiftState{ssCtrl | ssAlt}, TShiftState{ssAlt}}) {
        EXPECT_FALSE(Press(form, 'O', shift)) << int{shift};
        EXPECT_FALSE(Press(form, 'S', shift)) << int{shift};
    }
    EXPECT_FALSE(Press(form, 'S', ssCtrl | ssShift));
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(form.Slice_N, 6);
}

TEST(Shortcuts, AnOpenThatFailsRaisesWithTheKeyTaken) {
    test::TempDir dir;
    const std::string junk = (dir / "junk.nii").string();
    test::WriteBytes(junk, {1, 2, 3});
    TFormMain form;
    form.OpenDialogNIFTI.Choose({junk});
    uint16_t key = 'O';
    EXPECT_ANY_THROW(form.KeyDown(key, ssCtrl));
    EXPECT_EQ(key, 0);
}

TEST(Caption, PartsOfTheTitle) {
    EXPECT_EQ(NiftiCaption("/data/run 1/processed.nii.gz", 1, 1), "processed.nii.gz");
    EXPECT_EQ(NiftiCaption("bold.nii", 2, 40), "bold.nii (volume 2 of 40)");
    EXPECT_EQ(NiftiCaption("/d/a\nb\x1b\x7f\xc2\x9b\xc3\xa9.nii", 1, 1),
              "a\u240Ab\u241B\u2421<U+009B>\u00E9.nii");  // one line, control characters shown
    EXPECT_EQ(SeriesCaption(60, 3), "60 files of series 3");
    EXPECT_EQ(SeriesCaption(1, 12), "1 file of series 12");
    EXPECT_EQ(WindowCaption("Quorvane", "", ""), "Quorvane");
    EXPECT_EQ(WindowCaption("Quorvane", "p.nii", ""), "p.nii \u2014 Quorvane");
    EXPECT_EQ(WindowCaption("Quorvane", "", "60 files of series 3"), "60 files of series 3 \u2014 Quorvane");
    EXPECT_EQ(WindowCaption("Quorvane", "p.nii", "60 files of series 3"),
              "p.nii \u2014 60 files of series 3 \u2014 Quorvane");
}

// A window over a small demo study, recording every title it is given.
class CaptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        DemoStudyOptions options;
        options.size = 32;
        options.slices = 7;
        options.uid_root = "1.2.3.";
        study = WriteDemoStudy(dir.Path(), options);
        form.OnCaptionChange = [this](const std::string& caption) { titles.push_back(caption); };
    }
    void OpenNifti(const std::string& path) {
        form.OpenDialogNIFTI.Choose({path});
        form.ButtonOpenNIFTY.Click();
    }
    void OpenDicom(const std::vector<std::string>& files) {
        form.OpenDialogDICOM.Choose(files);
        form.ButtonOpenDICOM.Click();
    }
    std::vector<std::string> SeriesFiles() const {
        return {study.dicom_files.begin(), study.dicom_files.end()};
    }
    std::string Series() const { return "7 files of series " + std::to_string(study.series_number); }

    test::TempDir dir;
    DemoStudy study;
    TFormMain form;
    std::vector<std::string> titles;
};

TEST_F(CaptionTest, NamesWhatIsOpenOnEachSide) {
    EXPECT_EQ(form.Caption(), "Quorvane");
    OpenNifti(study.nifti_file.string());
    EXPECT_EQ(form.Caption(), "processed.nii \u2014 Quorvane");
    OpenDicom(SeriesFiles());
    const std::string both = "processed.nii \u2014 " + Series() + " \u2014 Quorvane";
    EXPECT_EQ(form.Caption(), both);
    EXPECT_EQ(titles.back(), both);

    // A cancelled dialog and a refused file change nothing.
    const size_t reported = titles.size();
    form.OpenDialogNIFTI.Chooser = nullptr;
    form.ButtonOpenNIFTY.Click();
    const std::string junk = (dir / "junk.nii").string();
    test::WriteBytes(junk, {1, 2, 3});
    EXPECT_ANY_THROW(OpenNifti(junk));
    EXPECT_EQ(form.Caption(), both);
    EXPECT_EQ(titles.size(), reported);

    // Files of which none can be used leave no series open.
    OpenDicom({junk});
    EXPECT_EQ(form.Caption(), "processed.nii \u2014 Quorvane");
}

TEST_F(CaptionTest, OnlyTheSeries) {
    OpenDicom(SeriesFiles());
    EXPECT_EQ(form.Caption(), Series() + " \u2014 Quorvane");
    EXPECT_EQ(titles, std::vector<std::string>{form.Caption()});  // reported once, when it changed
    OpenDicom({SeriesFiles().front()});
    EXPECT_EQ(form.Caption(), "1 file of series " + std::to_string(study.series_number) + " \u2014 Quorvane");
}

}  // namespace
}  // namespace qv
