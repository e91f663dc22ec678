// The window as built: every control's widget at its designed place and size,
// with its text, tab order and enabled state, and nothing moving on resize.
#include <QAbstractButton>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>

#include "gui/window_font.h"
#include "window_fixture.h"

namespace qv::test {
namespace {

// One control as it must look. The name is the Qt object name that findChild looks up, the class
// is the exact string metaObject() reports, namespace included, and the geometry is x, y, width
// and height inside the window.
struct Designed {
    const char* name;
    const char* widget_class;
    QRect geometry;
    const char* text;  // as shown right after start-up
    bool enabled;
};

// The start-up test and the resize test both walk this table, and the first also compares its
// length with form.Controls(), so a control added to the form needs a row here. PaintBoxNIFTI at
// {6, 35, 512, 512} covers x 6 to 517, which leaves four pixels before PaintBoxDICOM at 522.
const Designed kDesigned[] = {
    {"PaintBoxNIFTI", "qv::gui::PaintBoxView", {6, 35, 512, 512}, "", true},
    {"PaintBoxDICOM", "qv::gui::PaintBoxView", {522, 35, 512, 512}, "", true},
    {"ButtonOpenNIFTY", "QPushButton", {6, 6, 512, 25}, "Open NifTI", true},
    {"ButtonOpenDICOM", "QPushButton", {522, 7, 512, 25}, "Open DICOM", true},
    {"MemoNIFTI", "QPlainTextEdit", {6, 602, 512, 124}, "NIFTI Information", true},
    {"MemoDICOM", "QPlainTextEdit", {522, 601, 512, 124}, "DICOM Information", true},
    {"ButtonSaveDICOM", "QPushButton", {392, 731, 256, 19}, "Save DICOM", false},
    {"TrackBarNIFTI", "QSlider", {6, 551, 512, 27}, "", true},
    {"TrackBarDICOM", "QSlider", {522, 548, 512, 27}, "", true},
    {"EditWL_N", "qv::gui::EditView", {32, 579, 33, 20}, "20", true},
    {"EditWW_N", "qv::gui::EditView", {95, 579, 34, 20}, "40", true},
    {"EditWL_D", "qv::gui::EditView", {550, 578, 34, 20}, "20", true},
    {"EditWW_D", "qv::gui::EditView", {614, 578, 34, 20}, "40", true},
    {"CheckBoxSync", "QCheckBox", {756, 581, 63, 13}, "Syncronize", true},
    {"EditSeriesNumber", "qv::gui::EditView", {733, 731, 41, 20}, "99", true},
    {"ProgressBar1", "QProgressBar", {6, 730, 382, 18}, "", true},
    {"StaticText1", "QLabel", {660, 734, 72, 16}, "New Series No.", true},
    {"StaticText2", "QLabel", {12, 582, 19, 16}, "WL", true},
    {"StaticText3", "QLabel", {529, 581, 19, 16}, "WL", true},
    {"StaticText4", "QLabel", {70, 582, 24, 16}, "WW", true},
    {"StaticText5", "QLabel", {588, 581, 24, 16}, "WW", true},
    {"EditSlice_N", "qv::gui::EditView", {188, 579, 40, 20}, "7/12", true},
    {"EditSlice_D", "qv::gui::EditView", {705, 578, 40, 20}, "7/12", true},
    {"StaticText6", "QLabel", {143, 582, 43, 16}, "Slice No.", true},
    {"StaticText7", "QLabel", {660, 581, 43, 16}, "Slice No.", true},
    {"ButtonSwapSI", "QPushButton", {239, 579, 56, 18}, "Swap SI", true},
    {"EditTotalVolume", "qv::gui::EditView", {993, 730, 41, 20}, "1", true},
    {"EditTargetVolume", "qv::gui::EditView", {861, 731, 41, 20}, "1", true},
    {"StaticText8", "QLabel", {788, 736, 69, 16}, "Target Volume", true},
    {"StaticText9", "QLabel", {920, 734, 62, 16}, "Total Volume", true},
};

// Tries the widget families in turn. qobject_cast also accepts subclasses, so the check box is
// read as a button and qv::gui::EditView as a line edit. Sliders, the progress bar and the paint
// views match none and give a null QString, which compares equal to the empty text in their rows.
QString ShownText(QWidget* widget) {
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
    if (auto* line = qobject_cast<QLineEdit*>(widget)) return line->text();
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) return memo->toPlainText();
    return {};
}

using WindowLayoutTest = WindowTest;

TEST_F(WindowLayoutTest, EveryControlHasItsDesignedWidgetPlaceTextAndState) {
    // The count catches a control that has no row, the lookups below a row that has no widget.
    ASSERT_EQ(form.Controls().size(), std::size(kDesigned));
    for (const Designed& designed : kDesigned) {
        SCOPED_TRACE(designed.name);
        auto* widget = window.findChild<QWidget*>(QString::fromLatin1(designed.name));
        ASSERT_NE(widget, nullptr);
        // geometry() is relative to the parent, so the designed places are window coordinates only
        // while each control is a direct child.
        EXPECT_EQ(widget->parentWidget(), &window);
        EXPECT_STREQ(widget->metaObject()->className(), designed.widget_class);
        EXPECT_EQ(widget->geometry(), designed.geometry);
        EXPECT_EQ(ShownText(widget), QString::fromLatin1(designed.text));
        EXPECT_EQ(widget->isEnabled(), designed.enabled);
        EXPECT_TRUE(widget->isVisible());
    }
}

TEST_F(WindowLayoutTest, StartsCoupledOnTheMiddleSliceWithTheWindowCaptionSizeAndFont) {
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quorvane"));
    EXPECT_EQ(window.size(), QSize(1042, 755));
    EXPECT_FALSE(window.windowIcon().isNull());  // here no application icon stands in for it
    EXPECT_TRUE(Get<QCheckBox>(form.CheckBoxSync)->isChecked());
    for (const TTrackBar* bar : {&form.TrackBarNIFTI, &form.TrackBarDICOM}) {
        auto* slider = Get<QSlider>(*bar);
        // Positions count from 0 and the slice edits from 1, so value 6 in the range 0 to 11 is
        // the "7/12" that kDesigned expects at start-up.
        EXPECT_EQ(slider->minimum(), 0);
        EXPECT_EQ(slider->maximum(), 11);
        EXPECT_EQ(slider->value(), 6);
    }
    // The face in use is the one chosen, at 10 pixels, in every control.
    const QFontInfo used(Get<QLabel>(form.StaticText1)->font());
    EXPECT_EQ(used.family(), gui::WindowFontFamily());
    EXPECT_EQ(used.pixelSize(), 10);
    // Tahoma is demanded only where it is installed; elsewhere the check against
    // WindowFontFamily() stands alone.
    if (QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) {
        EXPECT_EQ(used.family(), QStringLiteral("Tahoma"));
    }
}

TEST_F(WindowLayoutTest, TabWalksTheFocusableControlsInTabOrder) {
    window.activateWindow();
    // Focus belongs to the active window: without this wait QApplication::focusWidget() could be
    // null, and the key presses below would have no target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* first = Get<QPushButton>(form.ButtonOpenNIFTY);
    first->setFocus(Qt::TabFocusReason);
    // Labels, the views and the progress bar take no focus; the disabled
    // "Save DICOM" is passed over.
    const QStringList expected = {"ButtonOpenDICOM", "MemoNIFTI",    "MemoDICOM",        "TrackBarNIFTI",
                                  "TrackBarDICOM",   "EditWL_N",     "EditWW_N",         "EditWL_D",
                                  "EditWW_D",        "CheckBoxSync", "EditSeriesNumber", "EditSlice_N",
                                  "EditSlice_D",     "ButtonSwapSI", "EditTotalVolume",  "EditTargetVolume",
                                  "ButtonOpenNIFTY"};
    QStringList visited;
    // Seventeen presses from ButtonOpenNIFTY: the last must land on it again, which shows that the
    // walk closes into a ring. A memo that kept Tab as a typed character would hold the focus and
    // repeat its name in visited.
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
    }
    EXPECT_EQ(visited, expected);

    // Once enabled, "Save DICOM" takes its place after the memos.
    form.ButtonSaveDICOM.SetEnabled(true);
    // Starting from MemoDICOM, one press decides it: if the enabled button were still passed over,
    // the focus would land on TrackBarNIFTI.
    Get<QPlainTextEdit>(form.MemoDICOM)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window.WidgetOf(form.ButtonSaveDICOM));
}

TEST_F(WindowLayoutTest, ResizingMovesAndResizesNothing) {
    // Larger than the design, much smaller, then the built size. In a window 500 wide,
    // PaintBoxDICOM at x 522 lies wholly outside and must still keep its place.
    for (const QSize size : {QSize(1400, 1000), QSize(500, 300), QSize(1042, 755)}) {
        window.resize(size);
        // Lets the event loop deliver the resize, so that a layout reacting to it would have moved
        // the controls before they are read.
        QTest::qWait(10);
        for (const Designed& designed : kDesigned) {
            SCOPED_TRACE(designed.name);
            EXPECT_EQ(window.findChild<QWidget*>(QString::fromLatin1(designed.name))->geometry(),
                      designed.geometry);
        }
    }
}

}  // namespace
}  // namespace qv::test
