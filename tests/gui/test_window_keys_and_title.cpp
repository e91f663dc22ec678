// The window's keys reach the form (the slice keys over a view, the shortcuts
// of the three buttons), keys it does not take reach the focused widget, and
// the window's title follows the form's.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSlider>
#include <filesystem>

#include "demo/demo_study.h"
#include "gui/key_codes.h"
#include "test_support.h"
#include "window_fixture.h"

namespace qv::test {
namespace {

// Checks the path of a key press from Qt's key code to what the user sees. The first test covers
// the translation alone: a table of Qt keys against their codes, then the modifier flags. The
// tests after it run in the fixture's window, where the pointer's place decides whether a slice
// key goes to a view or to the focused widget, so they place the pointer before sending keys. The
// last test sends shortcuts to a window with a small study on disk, and its steps build on each
// other: save with nothing open, open NIfTI, open DICOM, save.
TEST(KeyCodes, LettersAndTheSliceKeysOnly) {
    const std::pair<int, uint16_t> cases[] = {
        {Qt::Key_O, 'O'},          {Qt::Key_S, 'S'},
        {Qt::Key_A, 'A'},          {Qt::Key_Z, 'Z'},
        {Qt::Key_Up, vkUp},        {Qt::Key_Down, vkDown},
        {Qt::Key_Home, vkHome},    {Qt::Key_End, vkEnd},
        {Qt::Key_PageUp, vkPrior}, {Qt::Key_PageDown, vkNext},
        {Qt::Key_Return, 0},       {Qt::Key_Left, 0},
        {Qt::Key_F1, 0},           {Qt::Key_0, 0},
        {Qt::Key_Tab, 0},
    };
    // A code of 0 means the key is not translated, as for Left, Return and the digit 0.
    for (const auto& [qt_key, code] : cases) EXPECT_EQ(gui::VirtualKeyOf(qt_key), code) << qt_key;
    // The keypad flag is dropped: only Ctrl and Shift come through.
    EXPECT_EQ(gui::KeyShiftStateOf(Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier),
              ssCtrl | ssShift);
    EXPECT_EQ(gui::KeyShiftStateOf(Qt::AltModifier), ssAlt);
}

class WindowKeysTest : public WindowTest {
protected:
    // The pointer over widget, as the platform reports it.
    void PointAt(QWidget* widget) {
        QTest::mouseMove(widget, QPoint(20, 20));
        // Lets pending enter and leave events arrive before a caller reads MouseInside or sends a
        // key.
        QApplication::processEvents();
    }
    // Reads the Qt slider rather than the form's control, so a change that never reached the
    // screen fails.
    int SliceShown(const TTrackBar& bar) { return Get<QSlider>(bar)->value(); }
};

TEST_F(WindowKeysTest, EachSliceKeyStepsTheViewUnderThePointerAndTheCoupledOne) {
    struct Step {
        Qt::Key key;
        int slice;
    };
    // Starting from slice 6 of 0 to 11, a page is ten slices and both ends clamp: PageUp gives 11
    // rather than 16, PageDown then gives 1, and the next one 0.
    const Step steps[] = {{Qt::Key_Up, 7},   {Qt::Key_Down, 6},     {Qt::Key_PageUp, 11},
                          {Qt::Key_Up, 11},  {Qt::Key_PageDown, 1}, {Qt::Key_PageDown, 0},
                          {Qt::Key_Down, 0}, {Qt::Key_End, 11},     {Qt::Key_Home, 0}};
    for (const TPaintBox* box : {&form.PaintBoxNIFTI, &form.PaintBoxDICOM}) {
        SCOPED_TRACE(box->Name);
        PointAt(window.WidgetOf(*box));
        ASSERT_TRUE(box->MouseInside());
        for (const Step& step : steps) {
            SCOPED_TRACE(step.key);
            QTest::keyClick(&window, step.key);
            EXPECT_EQ(SliceShown(form.TrackBarNIFTI), step.slice);
            EXPECT_EQ(SliceShown(form.TrackBarDICOM), step.slice);
        }
        // Home left both bars at 0, but the second pass needs 6 again for its first Up to show 7.
        // Only this bar is set; the DICOM one has to follow through the coupling.
        form.TrackBarNIFTI.SetPosition(6);
    }
    PointAt(Get<QPlainTextEdit>(form.MemoNIFTI));
    EXPECT_FALSE(form.PaintBoxDICOM.MouseInside());
    EXPECT_FALSE(form.PaintBoxNIFTI.MouseInside());
}

TEST_F(WindowKeysTest, OverAViewTheKeysPassTheFocusedWidgetElsewhereTheyReachIt) {
    // With the coupling on, both bars would move and not tell which side took the key.
    form.CheckBoxSync.SetChecked(false);
    auto* dicom_slider = Get<QSlider>(form.TrackBarDICOM);
    dicom_slider->setFocus();
    PointAt(window.WidgetOf(form.PaintBoxNIFTI));
    QTest::keyClick(dicom_slider, Qt::Key_End);
    EXPECT_EQ(SliceShown(form.TrackBarNIFTI), 11);
    EXPECT_EQ(SliceShown(form.TrackBarDICOM), 6);  // not coupled, and the key was the view's

    PointAt(Get<QPlainTextEdit>(form.MemoDICOM));
    QTest::keyClick(dicom_slider, Qt::Key_Home);  // the slider's own key now
    EXPECT_EQ(SliceShown(form.TrackBarDICOM), 0);
    EXPECT_EQ(form.EditSlice_D.Text(), "1/12");
    EXPECT_EQ(SliceShown(form.TrackBarNIFTI), 11);

    auto* edit = Get<QLineEdit>(form.EditSeriesNumber);
    edit->setFocus();
    // Behind the last digit of "99", so that Home has a visible effect.
    edit->setCursorPosition(2);
    QTest::keyClick(edit, Qt::Key_Home);
    EXPECT_EQ(edit->cursorPosition(), 0);  // the edit's Home
    PointAt(window.WidgetOf(form.PaintBoxDICOM));
    QTest::keyClick(edit, Qt::Key_PageUp);
    // The slider's Home left this bar at 0, so a page of ten ends at 10.
    EXPECT_EQ(SliceShown(form.TrackBarDICOM), 10);
    EXPECT_EQ(form.EditSeriesNumber.Text(), "99");
}

// A small demo study in a folder of its own.
class WindowShortcutsTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        DemoStudyOptions options;
        options.size = 32;
        options.slices = 7;
        options.uid_root = "1.2.3.";
        study = WriteDemoStudy(dir.Path(), options);
    }
    // SetUp writes the study in here, and study keeps the paths to its files.
    TempDir dir;
    DemoStudy study;
};

TEST_F(WindowShortcutsTest, OpenBothSaveAndTheTitleFollowsWhatIsOpen) {
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quorvane"));
    const auto new_folder = study.dicom_folder / "New_DICOM";

    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);  // nothing to save yet
    EXPECT_FALSE(std::filesystem::exists(new_folder));

    // The choice is set beforehand, so the shortcut finds its answer without a dialog to operate.
    form.OpenDialogNIFTI.Choose({study.nifti_file.string()});
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("processed.nii \u2014 Quorvane"));

    const std::vector<std::string> files(study.dicom_files.begin(), study.dicom_files.end());
    form.OpenDialogDICOM.Choose(files);
    auto* edit = Get<QLineEdit>(form.EditSeriesNumber);  // from an edit with the focus, too
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    const QString series = QStringLiteral("7 files of series %1").arg(study.series_number);
    EXPECT_EQ(window.windowTitle(),
              QString::fromUtf8("processed.nii \u2014 ") + series + QString::fromUtf8(" \u2014 Quorvane"));
    EXPECT_EQ(window.windowTitle(), QString::fromStdString(form.Caption()));
    // Loading fills this edit with the series number plus 50; a typed letter would show up in the
    // text.
    EXPECT_EQ(edit->text(), QStringLiteral("%1").arg(study.series_number + 50));  // no 'o' typed

    ASSERT_TRUE(form.ButtonSaveDICOM.Enabled());
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
    // One file for each of the seven slices. The iterator throws if the folder was not made.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(new_folder), std::filesystem::directory_iterator()),
        7);
}

}  // namespace
}  // namespace qv::test
