// The user's actions reach the controls, and the controls' changes reach the
// screen at once.
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../nifti/nifti_fixture.h"
#include "test_support.h"
#include "ui/runtime.h"
#include "window_fixture.h"

namespace qv::test {
namespace {

QRgb Grey(int level) {
    return qRgb(level, level, level);
}
const QRgb kBlue = qRgb(0, 0, 255);

// Every pixel of the view is grey at level, but for the blue centre column.
void ExpectUniformView(const QImage& picture, int level) {
    ASSERT_EQ(picture.size(), QSize(512, 512));
    for (int y = 0; y < 512; y += 7) {
        for (int x = 0; x < 512; x += 3) {
            if (x == 256) continue;
            ASSERT_EQ(picture.pixel(x, y), Grey(level)) << x << "," << y;
        }
        ASSERT_EQ(picture.pixel(256, y), kBlue) << y;
    }
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
};

using WindowActionTest = WindowTest;

TEST_F(WindowActionTest, ViewShowsThePaintRoutinesPicturePixelForPixel) {
    // Voxel column x holds x, so with level 128 and width 256 view column c
    // shows grey c / 2 (two view pixels per voxel of the 256-wide slice).
    for (int row = 0; row < 256; ++row)
        for (int column = 0; column < 256; ++column)
            form.Volume_N.At(form.Slice_N, row, column) = float(column);
    form.EditWL_N.SetText("128");
    form.EditWW_N.SetText("256");
    form.PaintBoxNIFTIPaint(&form);
    const QImage picture = Picture(form.PaintBoxNIFTI);
    ASSERT_EQ(picture.size(), QSize(512, 512));
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            ASSERT_EQ(picture.pixel(x, y), x == 256 ? kBlue : Grey(x / 2)) << x << "," << y;
        }
    }
}

TEST_F(WindowActionTest, RightButtonDragSetsWindowOfBothViewsWhenCoupled) {
    auto* view = window.WidgetOf(form.PaintBoxNIFTI);
    QTest::mousePress(view, Qt::RightButton, {}, QPoint(100, 200));
    // Moves, the edits on both sides after each, and the grey of the zero
    // volume in both views: level -10 and width 40 put 0 at (0 + 30) / 40 * 256 = 192.
    struct Step {
        QPoint to;
        const char* width;
        const char* level;
        int grey;
    };
    const Step steps[] = {
        {{130, 180}, "70", "40", 0},
        {{100, 230}, "40", "-10", 192},
        {{50, 260}, "1", "-40", 255},  // the width never goes below 1
        {{100, 200}, "40", "20", 0},   // back at the press: the press's values
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.to.x());
        QTest::mouseMove(view, step.to);
        for (const TEdit* edit : {&form.EditWW_N, &form.EditWW_D})
            EXPECT_EQ(Get<QLineEdit>(*edit)->text(), QString::fromLatin1(step.width));
        for (const TEdit* edit : {&form.EditWL_N, &form.EditWL_D})
            EXPECT_EQ(Get<QLineEdit>(*edit)->text(), QString::fromLatin1(step.level));
        ExpectUniformView(Picture(form.PaintBoxNIFTI), step.grey);
        ExpectUniformView(Picture(form.PaintBoxDICOM), step.grey);
    }
    QTest::mouseRelease(view, Qt::RightButton, {}, QPoint(100, 200));
}

TEST_F(WindowActionTest, DragNeedsTheRightButtonAndCouplingFollowsTheCheckBox) {
    auto* dicom_view = window.WidgetOf(form.PaintBoxDICOM);
    QTest::mousePress(dicom_view, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(dicom_view, QPoint(60, 100));
    QTest::mouseRelease(dicom_view, Qt::LeftButton, {}, QPoint(60, 100));
    EXPECT_EQ(form.EditWW_D.Text(), "40");
    EXPECT_EQ(form.EditWL_D.Text(), "20");

    QTest::mouseClick(Get<QCheckBox>(form.CheckBoxSync), Qt::LeftButton);
    ASSERT_FALSE(form.CheckBoxSync.Checked());
    QTest::mousePress(dicom_view, Qt::RightButton, {}, QPoint(10, 10));
    QTest::mouseMove(dicom_view, QPoint(10, 50));  // level 20 - 40 = -20: grey 255
    QTest::mouseRelease(dicom_view, Qt::RightButton, {}, QPoint(10, 50));
    EXPECT_EQ(Get<QLineEdit>(form.EditWL_D)->text(), QStringLiteral("-20"));
    EXPECT_EQ(Get<QLineEdit>(form.EditWL_N)->text(), QStringLiteral("20"));
    ExpectUniformView(Picture(form.PaintBoxDICOM), 255);
    ExpectUniformView(Picture(form.PaintBoxNIFTI), 0);

    form.CheckBoxSync.SetChecked(true);
    EXPECT_TRUE(Get<QCheckBox>(form.CheckBoxSync)->isChecked());
}

TEST_F(WindowActionTest, MovingATrackBarShowsItsSliceOnBothSidesWhenCoupled) {
    auto* slider = Get<QSlider>(form.TrackBarNIFTI);
    struct Move {
        Qt::Key key;
        const char* slice_text;
        int position;
    };
    const Move moves[] = {{Qt::Key_Right, "8/12", 7},
                          {Qt::Key_End, "12/12", 11},
                          {Qt::Key_Home, "1/12", 0},
                          {Qt::Key_PageUp, "3/12", 2}};
    for (const Move& move : moves) {
        SCOPED_TRACE(move.slice_text);
        QTest::keyClick(slider, move.key);
        EXPECT_EQ(form.TrackBarNIFTI.Position(), move.position);
        EXPECT_EQ(Get<QLineEdit>(form.EditSlice_N)->text(), QString::fromLatin1(move.slice_text));
        EXPECT_EQ(Get<QLineEdit>(form.EditSlice_D)->text(), QString::fromLatin1(move.slice_text));
        EXPECT_EQ(Get<QSlider>(form.TrackBarDICOM)->value(), move.position);
    }
    // A drag of the thumb scrolls too.
    slider->setSliderDown(true);
    slider->setSliderPosition(9);
    slider->setSliderDown(false);
    EXPECT_EQ(Get<QLineEdit>(form.EditSlice_N)->text(), QStringLiteral("10/12"));
    EXPECT_EQ(Get<QLineEdit>(form.EditSlice_D)->text(), QStringLiteral("10/12"));
}

TEST_F(WindowActionTest, TypedTextGoesIntoTheControlAndShowsAtTheNextPaint) {
    auto* level = Get<QLineEdit>(form.EditWL_N);
    level->selectAll();
    QTest::keyClicks(level, "-10");
    EXPECT_EQ(form.EditWL_N.Text(), "-10");
    EXPECT_EQ(level->text(), QStringLiteral("-10"));
    ExpectUniformView(Picture(form.PaintBoxNIFTI), 0);  // typing redraws nothing
    QTest::mouseClick(Get<QPushButton>(form.ButtonSwapSI), Qt::LeftButton);
    ExpectUniformView(Picture(form.PaintBoxNIFTI), 192);
}

TEST_F(WindowActionTest, AHandlerErrorShowsOneMessageBoxAndTheWindowGoesOn) {
    std::string conversion_error;
    try {
        StrToInt("4x");
    } catch (const EConvertError& error) {
        conversion_error = error.what();
    }
    ASSERT_FALSE(conversion_error.empty());

    auto* level = Get<QLineEdit>(form.EditWL_N);
    level->selectAll();
    QTest::keyClicks(level, "4x");
    // Each action raises in the paint (or, for the press, in its parse): one
    // box each, however often the platform repaints meanwhile.
    const std::function<void()> actions[] = {
        [&] { QTest::keyClick(Get<QSlider>(form.TrackBarNIFTI), Qt::Key_Right); },
        [&] { QTest::mouseClick(Get<QPushButton>(form.ButtonSwapSI), Qt::LeftButton); },
        [&] { QTest::mousePress(window.WidgetOf(form.PaintBoxNIFTI), Qt::RightButton, {}, QPoint(5, 5)); },
    };
    for (const auto& action : actions) {
        const auto boxes = MessageBoxesDuring([&] {
            action();
            window.repaint();
            window.grab();
        });
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], QString::fromStdString(conversion_error));
    }
    QTest::mouseRelease(window.WidgetOf(form.PaintBoxNIFTI), Qt::RightButton, {}, QPoint(5, 5));

    // Mended text: the window works again, with no box.
    level->selectAll();
    QTest::keyClicks(level, "-10");
    const auto boxes =
        MessageBoxesDuring([&] { QTest::keyClick(Get<QSlider>(form.TrackBarNIFTI), Qt::Key_End); });
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Get<QLineEdit>(form.EditSlice_N)->text(), QStringLiteral("12/12"));
    ExpectUniformView(Picture(form.PaintBoxNIFTI), 192);
}

// Slice k of the NIfTI volume holds k everywhere: with level 0 and width 40 it
// shows grey (k + 20) * 256 / 40, truncated.
void NumberTheSlices(TFormMain& form) {
    for (int k = 0; k < 12; ++k)
        for (int row = 0; row < 256; ++row)
            for (int column = 0; column < 256; ++column) form.Volume_N.At(k, row, column) = float(k);
}
int GreyOfSlice(int k) {
    return (k + 20) * 256 / 40;
}

TEST_F(WindowActionTest, PressAndHoldOnATrackBarEndsWithItsOneErrorBox) {
    NumberTheSlices(form);
    auto* level = Get<QLineEdit>(form.EditWL_N);
    level->selectAll();
    QTest::keyClicks(level, "abc");
    auto* slider = Get<QSlider>(form.TrackBarNIFTI);
    const QPoint groove = BesideTheHandle(slider);
    // Held for three times the repeat's delay: each repeat would step and raise.
    const auto boxes = MessageBoxesDuring([&] {
        QTest::mousePress(slider, Qt::LeftButton, {}, groove);
        QTest::qWait(1500);
    });
    QTest::mouseRelease(slider, Qt::LeftButton, {}, groove);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], QStringLiteral("'abc' is not a valid integer value"));
    // One page step, and the slider, the control, the slice and its text agree.
    EXPECT_EQ(form.TrackBarNIFTI.Position(), 8);
    EXPECT_EQ(slider->value(), 8);
    EXPECT_EQ(form.Slice_N, 8);
    EXPECT_EQ(Get<QLineEdit>(form.EditSlice_N)->text(), QStringLiteral("9/12"));
    QTest::qWait(600);
    EXPECT_EQ(slider->value(), 8);  // nothing steps on behind the box

    // Mended with Return, the view shows the slice the text names.
    level->selectAll();
    QTest::keyClicks(level, "0");
    QTest::keyClick(level, Qt::Key_Return);
    EXPECT_EQ(Picture(form.PaintBoxNIFTI).pixel(10, 10), Grey(GreyOfSlice(8)));
}

TEST_F(WindowActionTest, AKeyHeldOnATrackBarEndsWithItsOneErrorBox) {
    auto* level = Get<QLineEdit>(form.EditWL_N);
    level->selectAll();
    QTest::keyClicks(level, "abc");
    auto* slider = Get<QSlider>(form.TrackBarNIFTI);
    const auto press = [slider](bool repeat) {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(slider, &event);
    };
    // The key goes down, then the keyboard repeats it: the repeats after the
    // box are the same action, and step no further.
    auto boxes = MessageBoxesDuring([&] {
        press(false);
        QTest::qWait(30);
        for (int i = 0; i < 5; ++i) press(true);
    });
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(slider->value(), 7);
    EXPECT_EQ(form.EditSlice_N.Text(), "8/12");
    // A new press is a new action.
    boxes = MessageBoxesDuring([&] { press(false); });
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(form.EditSlice_N.Text(), "9/12");
}

TEST_F(WindowActionTest, ReturnOrLeavingAWindowEditRedrawsLikeADrag) {
    // Zero volumes: level -10 and width 40 show grey 192.
    auto* level = Get<QLineEdit>(form.EditWL_N);
    level->setFocus();
    level->selectAll();
    QTest::keyClicks(level, "-10");
    ExpectUniformView(Picture(form.PaintBoxNIFTI), 0);
    QTest::keyClick(level, Qt::Key_Return);
    ExpectUniformView(Picture(form.PaintBoxNIFTI), 192);
    ExpectUniformView(Picture(form.PaintBoxDICOM), 192);  // coupled
    EXPECT_EQ(Get<QLineEdit>(form.EditWL_D)->text(), QStringLiteral("-10"));

    // Leaving by Tab, not coupled: this side only.
    form.CheckBoxSync.SetChecked(false);
    auto* width = Get<QLineEdit>(form.EditWW_D);
    width->setFocus();
    width->selectAll();
    QTest::keyClicks(width, "1");  // level -10, width 1: grey 255
    QTest::keyClick(width, Qt::Key_Tab);
    EXPECT_FALSE(width->hasFocus());
    ExpectUniformView(Picture(form.PaintBoxDICOM), 255);
    ExpectUniformView(Picture(form.PaintBoxNIFTI), 192);

    // A text that is no number: one box for the Return, none for leaving after.
    width->setFocus();
    width->selectAll();
    QTest::keyClicks(width, "4x");
    auto boxes = MessageBoxesDuring([&] { QTest::keyClick(width, Qt::Key_Return); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], QStringLiteral("'4x' is not a valid integer value"));
    boxes = MessageBoxesDuring([&] { QTest::keyClick(width, Qt::Key_Tab); });
    EXPECT_TRUE(boxes.empty());
    // Typed again and left by a click on the track bar: one box for the click,
    // though both the leaving and the step raise.
    width->setFocus();
    QTest::keyClicks(width, "y");
    auto* slider = Get<QSlider>(form.TrackBarDICOM);
    boxes = MessageBoxesDuring([&] {
        slider->setFocus(Qt::MouseFocusReason);  // what the platform does first on a click
        QTest::mouseClick(slider, Qt::LeftButton, {}, BesideTheHandle(slider));
    });
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(Get<QLineEdit>(form.EditSlice_D)->text(), QStringLiteral("9/12"));
}

void Wheel(QWidget* widget, int delta) {
    const QPointF at(100, 100);
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

TEST_F(WindowActionTest, TheWheelOverAViewStepsItsSliceThroughTheTrackBar) {
    NumberTheSlices(form);
    form.EditWL_N.SetText("0");
    auto* view = window.WidgetOf(form.PaintBoxNIFTI);
    struct Turn {
        int delta;
        const char* slice_text;
        int slice;
    };
    const Turn turns[] = {{120, "8/12", 7},
                          {-240, "6/12", 5},
                          {60, "6/12", 5},
                          {60, "7/12", 6},       // two half notches make one
                          {1200, "12/12", 11}};  // no further than the last slice
    for (const Turn& turn : turns) {
        SCOPED_TRACE(turn.delta);
        Wheel(view, turn.delta);
        EXPECT_EQ(Get<QSlider>(form.TrackBarNIFTI)->value(), turn.slice);
        EXPECT_EQ(Get<QLineEdit>(form.EditSlice_N)->text(), QString::fromLatin1(turn.slice_text));
        EXPECT_EQ(Get<QLineEdit>(form.EditSlice_D)->text(), QString::fromLatin1(turn.slice_text));  // coupled
        EXPECT_EQ(Picture(form.PaintBoxNIFTI).pixel(10, 10), Grey(GreyOfSlice(turn.slice)));
    }
    form.CheckBoxSync.SetChecked(false);
    Wheel(window.WidgetOf(form.PaintBoxDICOM), -120);
    EXPECT_EQ(Get<QLineEdit>(form.EditSlice_D)->text(), QStringLiteral("11/12"));
    EXPECT_EQ(Get<QLineEdit>(form.EditSlice_N)->text(), QStringLiteral("12/12"));
}

TEST_F(WindowActionTest, OpenNiftiWithAnUnreadableWindowShowsOneBoxAndStillLoads) {
    // The load paints twice (as the track bar moves, and at its end); both
    // paints fail on the typed level, but the user sees one box and the volume.
    NiftiFixture file;
    file.dim[1] = 8, file.dim[2] = 8, file.dim[3] = 4;
    file.voxels = StoredBytes(std::vector<int16_t>(8 * 8 * 4, 3), false);
    TempDir folder;
    WriteBytes(folder / "v.nii", file.Bytes());
    auto* level = Get<QLineEdit>(form.EditWL_N);
    level->selectAll();
    QTest::keyClicks(level, "4x");
    form.OpenDialogNIFTI.Choose({(folder / "v.nii").string()});
    const auto boxes = MessageBoxesDuring(
        [&] { QTest::mouseClick(Get<QPushButton>(form.ButtonOpenNIFTY), Qt::LeftButton); });
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(
        Get<QPlainTextEdit>(form.MemoNIFTI)->toPlainText().endsWith(QStringLiteral("Signed Short Int")));
    EXPECT_EQ(Get<QSlider>(form.TrackBarNIFTI)->maximum(), 3);

    level->selectAll();
    QTest::keyClicks(level, "0");
    QTest::mouseClick(Get<QPushButton>(form.ButtonSwapSI), Qt::LeftButton);
    ExpectUniformView(Picture(form.PaintBoxNIFTI), 147);  // (3 - 0 + 20) / 40 * 256, truncated
}

TEST_F(WindowActionTest, ViewsAndProgressBarRepaintBeforeTheHandlerGoesOn) {
    PaintCounter view_paints(window.WidgetOf(form.PaintBoxDICOM));
    form.PaintBoxDICOMPaint(&form);
    EXPECT_GE(view_paints.count, 1);

    auto* progress = Get<QProgressBar>(form.ProgressBar1);
    PaintCounter progress_paints(progress);
    form.ProgressBar1.SetMax(10);
    for (int step = 1; step <= 5; ++step) {
        form.ProgressBar1.SetPosition(step);
        EXPECT_EQ(progress->value(), step);
        EXPECT_GE(progress_paints.count, step);  // no event loop ran in between
    }
    EXPECT_EQ(progress->maximum(), 10);
    form.ProgressBar1.SetPosition(0);
    EXPECT_EQ(progress->value(), 0);
}

TEST_F(WindowActionTest, MemoShowsEveryAppendedLineAndButtonsFollowTheirEnabledState) {
    form.MemoNIFTI.Add("Matrix X: 64");
    form.MemoNIFTI.Add("two\nparts");  // stays one line, so later lines still show
    form.MemoNIFTI.Add("Matrix Y: 64");
    EXPECT_EQ(Get<QPlainTextEdit>(form.MemoNIFTI)->toPlainText(),
              QStringLiteral("NIFTI Information\nMatrix X: 64\ntwo parts\nMatrix Y: 64"));
    EXPECT_EQ(Get<QPlainTextEdit>(form.MemoDICOM)->toPlainText(), QStringLiteral("DICOM Information"));

    form.ButtonSaveDICOM.SetEnabled(true);
    EXPECT_TRUE(Get<QPushButton>(form.ButtonSaveDICOM)->isEnabled());
    form.ButtonSaveDICOM.SetEnabled(false);
    EXPECT_FALSE(Get<QPushButton>(form.ButtonSaveDICOM)->isEnabled());
}

// Answers the next file dialog: records its filters, mode, starting folder and
// what it lists in folder, then picks files there (typed, or every entry
// selected) or cancels.
struct DialogAnswer {
    QString folder;
    int listed_count = 0;  // waits until the folder lists this many entries
    QString typed;         // what is typed into the file name box
    bool select_all = false;
    // With select_all: the keys a user presses, ctrl+a then Return, with the
    // row of this folder current (as after a click on it), rather than "Open".
    QString keys_from_folder_row;
    // Recorded:
    QStringList filters, shown_filters, listed;
    QString selected_filter, started_in;
    QFileDialog::FileMode mode{};
};

void AnswerNextFileDialog(DialogAnswer* answer) {
    QTimer::singleShot(20, [answer] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return AnswerNextFileDialog(answer);
        answer->filters = dialog->nameFilters();
        answer->selected_filter = dialog->selectedNameFilter();
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        for (int i = 0; i < types->count(); ++i) answer->shown_filters << types->itemText(i);
        answer->mode = dialog->fileMode();
        answer->started_in = dialog->directory().absolutePath();
        if (answer->typed.isEmpty() && !answer->select_all) return dialog->reject();
        dialog->setDirectory(answer->folder);
        auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
        const auto listed = [list] { return list->model()->rowCount(list->rootIndex()); };
        QTRY_COMPARE_WITH_TIMEOUT(listed(), answer->listed_count,
                                  5000);  // the folder loads in the background
        for (int row = 0; row < listed(); ++row)
            answer->listed << list->model()->index(row, 0, list->rootIndex()).data().toString();
        if (!answer->keys_from_folder_row.isEmpty()) {
            const int row = static_cast<int>(answer->listed.indexOf(answer->keys_from_folder_row));
            list->setFocus();
            list->selectionModel()->setCurrentIndex(list->model()->index(row, 0, list->rootIndex()),
                                                    QItemSelectionModel::NoUpdate);
            QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(list, Qt::Key_Return);
        } else {
            if (answer->select_all) {
                list->selectAll();
            } else {
                dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(answer->typed);
            }
            dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))
                ->button(QDialogButtonBox::Open)
                ->click();
        }
        // A dialog that took the choice as a folder to enter stays open: close it.
        QTimer::singleShot(500, dialog, [dialog] { dialog->reject(); });
    });
}

TEST_F(WindowActionTest, OpenDialogsListEveryFileTheFilterMeansAndReturnTheChosenFiles) {
    TempDir folder;
    for (const char* name :
         {"a.dcm", "2062", "volume.nii", "volume.nii.gz", "notes.txt", "pair.hdr", "pair.img", "pair.hdr.gz"})
        std::ofstream(folder / name) << "x";
    const QString path = QString::fromStdString(folder.Path().string());

    DialogAnswer dicom;
    dicom.folder = path, dicom.listed_count = 8, dicom.typed = QStringLiteral("\"a.dcm\" \"2062\"");
    AnswerNextFileDialog(&dicom);
    ASSERT_TRUE(form.OpenDialogDICOM.Execute());
    EXPECT_EQ(dicom.shown_filters, QStringList({"ALL", "DICOM"}));  // the designed names
    EXPECT_EQ(dicom.filters, QStringList({"ALL (*)", "DICOM (*.dcm)"}));
    EXPECT_EQ(dicom.selected_filter, QStringLiteral("ALL"));
    EXPECT_EQ(dicom.mode, QFileDialog::ExistingFiles);
    EXPECT_TRUE(dicom.listed.contains(QStringLiteral("2062")));  // a name without a dot is a file too
    EXPECT_EQ(form.OpenDialogDICOM.Files,
              (std::vector<std::string>{(folder / "a.dcm").string(), (folder / "2062").string()}));

    DialogAnswer nifti;
    nifti.folder = path, nifti.listed_count = 4, nifti.typed = QStringLiteral("volume.nii.gz");
    AnswerNextFileDialog(&nifti);
    ASSERT_TRUE(form.OpenDialogNIFTI.Execute());
    EXPECT_EQ(nifti.shown_filters, QStringList({"NifTI", "ALL"}));
    EXPECT_EQ(nifti.filters, QStringList({"NifTI (*.nii *.nii.gz *.hdr *.hdr.gz)", "ALL (*)"}));
    EXPECT_EQ(nifti.selected_filter, QStringLiteral("NifTI"));
    EXPECT_EQ(nifti.mode, QFileDialog::ExistingFile);
    nifti.listed.sort();
    EXPECT_EQ(nifti.listed, QStringList({"pair.hdr", "pair.hdr.gz", "volume.nii", "volume.nii.gz"}));
    EXPECT_EQ(form.OpenDialogNIFTI.FileName, (folder / "volume.nii.gz").string());

    DialogAnswer cancelled;
    AnswerNextFileDialog(&cancelled);
    EXPECT_FALSE(form.OpenDialogNIFTI.Execute());
    EXPECT_EQ(cancelled.started_in, path);  // where the last choice was made
}

TEST_F(WindowActionTest, SelectingAllBesideAFolderOpensTheFilesAndEachDialogStartsWhereItWasLastUsed) {
    TempDir study, elsewhere;
    for (const char* name : {"2062", "2392"}) std::ofstream(study / name) << "x";
    std::filesystem::create_directory(study / "New_DICOM");
    std::ofstream(study / "New_DICOM" / "2062") << "x";
    std::ofstream(elsewhere / "volume.nii") << "x";
    const QString study_path = QString::fromStdString(study.Path().string());

    // Not used yet, "Open DICOM" starts beside the NIfTI file.
    form.OpenDialogNIFTI.Choose({(elsewhere / "volume.nii").string()});
    const auto boxes = MessageBoxesDuring(
        [&] { QTest::mouseClick(Get<QPushButton>(form.ButtonOpenNIFTY), Qt::LeftButton); });
    EXPECT_EQ(boxes.size(), 1u);  // the file is no volume
    DialogAnswer all;
    all.folder = study_path, all.listed_count = 3, all.select_all = true;
    AnswerNextFileDialog(&all);
    ASSERT_TRUE(form.OpenDialogDICOM.Execute());
    EXPECT_EQ(all.started_in, QString::fromStdString(elsewhere.Path().string()));
    auto chosen = form.OpenDialogDICOM.Files;
    std::sort(chosen.begin(), chosen.end());
    EXPECT_EQ(chosen, (std::vector<std::string>{(study / "2062").string(), (study / "2392").string()}));

    // Select-all and Return with the folder's row current: the same files, and
    // New_DICOM (which holds a file of the same name) is not entered.
    DialogAnswer keys;
    keys.folder = study_path, keys.listed_count = 3, keys.select_all = true;
    keys.keys_from_folder_row = QStringLiteral("New_DICOM");
    AnswerNextFileDialog(&keys);
    ASSERT_TRUE(form.OpenDialogDICOM.Execute());
    chosen = form.OpenDialogDICOM.Files;
    std::sort(chosen.begin(), chosen.end());
    EXPECT_EQ(chosen, (std::vector<std::string>{(study / "2062").string(), (study / "2392").string()}));

    // A folder chosen alone is entered, as before: nothing is chosen.
    DialogAnswer cancelled;
    AnswerNextFileDialog(&cancelled);
    EXPECT_FALSE(form.OpenDialogDICOM.Execute());
    EXPECT_EQ(cancelled.started_in, study_path);
}

}  // namespace
}  // namespace qv::test
