// A user's press-and-hold on a track bar with a window text that is no number,
// a user's choice of every entry in a folder of extensionless DICOM files
// beside New_DICOM, and the keys over a view, all through the X server.
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>

#include "gui/error_box.h"
#include "test_support.h"
#include "window_fixture.h"

namespace qv::test {
namespace {

// Real input: each call starts one xdotool command after the other, each a
// list of xdotool's words, and returns at once, so that the window handles the
// input as it arrives.
class XInput {
public:
    const QProcess* Start(const std::vector<QStringList>& commands) {
        QStringList script;
        for (const QStringList& words : commands) {
            QString line = QStringLiteral("xdotool");
            for (const QString& word : words) line += QStringLiteral(" '") + word + QLatin1Char('\'');
            script << line;
        }
        auto& process = *processes_.emplace_back(std::make_unique<QProcess>());
        process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script.join(QStringLiteral(" && "))});
        EXPECT_TRUE(process.waitForStarted(5000)) << "xdotool did not start";
        return &process;
    }
    bool Done() const {
        return std::all_of(processes_.begin(), processes_.end(),
                           [](const auto& process) { return process->state() == QProcess::NotRunning; });
    }

private:
    std::deque<std::unique_ptr<QProcess>> processes_;
};

QStringList MoveTo(QPoint at) {
    return {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())};
}

QPoint CentreOf(QWidget* widget) {
    return widget->mapToGlobal(widget->rect().center());
}

// Waits, with the event loop running, until done() or the time is up.
bool WaitFor(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds) return false;
        QTest::qWait(20);
    }
    return true;
}

class RealInputTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    XInput input;
};

TEST_F(RealInputTest, PressAndHoldOnATrackBarGivesOneErrorBoxAndStopsStepping) {
    for (int k = 0; k < 12; ++k)
        for (int row = 0; row < 256; ++row)
            for (int column = 0; column < 256; ++column) form.Volume_N.At(k, row, column) = float(k);
    auto* slider = Get<QSlider>(form.TrackBarNIFTI);
    auto* level = Get<QLineEdit>(form.EditWL_N);

    // Boxes are recorded as they show; each is answered by a click on its OK
    // once the button is up again. Past a few, or left too long, the test
    // closes them itself so that it ends.
    std::vector<QString> boxes;
    QMessageBox* seen = nullptr;
    QElapsedTimer seen_for;
    const QProcess* hold = nullptr;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        if (box != seen) {
            seen = box;
            seen_for.start();
            boxes.push_back(box->text());
            if (boxes.size() > 3) return box->done(QMessageBox::Ok);
        }
        if (seen_for.elapsed() > 8000) return box->done(QMessageBox::Ok);
        if (!hold || hold->state() != QProcess::NotRunning || box->property("answered").toBool()) return;
        box->setProperty("answered", true);
        input.Start({MoveTo(CentreOf(box->button(QMessageBox::Ok))) + QStringList{"click", "1"}});
    });
    watch.start();

    // Type "abc" into the level edit, then hold the left button on the groove
    // for four times the repeat's delay.
    hold = input.Start({MoveTo(CentreOf(level)) + QStringList{"click", "--repeat", "3", "1"},
                        {"type", "abc"},
                        MoveTo(slider->mapToGlobal(BesideTheHandle(slider))) +
                            QStringList{"mousedown", "1", "sleep", "2", "mouseup", "1"}});
    // The box, answered; then time for a repeat or a new box to show.
    WaitFor([&] { return !boxes.empty() && input.Done() && !QApplication::activeModalWidget(); }, 20000);
    QTest::qWait(1500);
    watch.stop();
    if (auto* box = QApplication::activeModalWidget()) box->close();
    gui::EndPresses(&window);

    EXPECT_EQ(level->text(), QStringLiteral("abc"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], QStringLiteral("'abc' is not a valid integer value"));
    // One page step; the slider, the control, the slice and its text agree.
    EXPECT_EQ(slider->value(), 8);
    EXPECT_EQ(form.TrackBarNIFTI.Position(), 8);
    EXPECT_EQ(form.Slice_N, 8);
    EXPECT_EQ(form.EditSlice_N.Text(), "9/12");

    // Mended and confirmed with Return, the view shows that slice.
    input.Start({MoveTo(CentreOf(level)) + QStringList{"click", "--repeat", "3", "1"},
                 {"type", "0"},
                 {"key", "Return"}});
    ASSERT_TRUE(WaitFor([&] { return input.Done(); }, 10000));
    QTest::qWait(200);
    const QImage picture = Picture(form.PaintBoxNIFTI);
    const int grey = (8 + 20) * 256 / 40;
    EXPECT_EQ(picture.pixel(10, 10), qRgb(grey, grey, grey));
}

TEST_F(RealInputTest, SelectingEveryEntryBesideNewDicomOpensTheExtensionlessFilesByOpenOrReturn) {
    const auto series = PydicomTestFiles() / "dicomdirtests" / "98892001" / "CT5N";
    if (!std::filesystem::is_directory(series)) GTEST_SKIP() << "pydicom's CT5N series is not installed";
    TempDir study;
    std::vector<std::string> expected;
    for (const auto& entry : std::filesystem::directory_iterator(series)) {
        std::filesystem::copy_file(entry.path(), study / entry.path().filename().string());
        expected.push_back((study / entry.path().filename().string()).string());
    }
    std::sort(expected.begin(), expected.end());
    std::filesystem::create_directory(study / "New_DICOM");
    std::filesystem::copy_file(series / "2062", study / "New_DICOM" / "2062");
    form.OpenDialogDICOM.InitialDir = study.Path().string();

    // In the dialog: once the folder is listed, click the first entry
    // (New_DICOM), select every entry with Ctrl+A and click Open or press
    // Return. Return in the list used to enter New_DICOM, the current entry.
    for (const bool press_return : {false, true}) {
        SCOPED_TRACE(press_return ? "Return" : "click Open");
        form.OpenDialogDICOM.Files.clear();
        QStringList listed;
        bool scripted = false;
        QElapsedTimer open_for;
        QTimer watch;
        watch.setInterval(20);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || scripted) return;
            if (!open_for.isValid()) open_for.start();
            if (open_for.elapsed() > 10000) return dialog->reject();  // never listed the files: end the test
            auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
            const int rows = list->model()->rowCount(list->rootIndex());
            if (rows < static_cast<int>(expected.size()) + 1) return;
            scripted = true;
            for (int row = 0; row < rows; ++row)
                listed << list->model()->index(row, 0, list->rootIndex()).data().toString();
            const QRect first = list->visualRect(list->model()->index(0, 0, list->rootIndex()));
            auto* open = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))
                             ->button(QDialogButtonBox::Open);
            input.Start({MoveTo(list->viewport()->mapToGlobal(first.center())) + QStringList{"click", "1"},
                         {"key", "ctrl+a"},
                         press_return ? QStringList{"key", "Return"}
                                      : MoveTo(CentreOf(open)) + QStringList{"click", "1"}});
            // A dialog that went into the folder instead stays open: close it.
            QTimer::singleShot(5000, dialog, [dialog] { dialog->reject(); });
        });
        watch.start();
        input.Start({MoveTo(CentreOf(Get<QPushButton>(form.ButtonOpenDICOM))) + QStringList{"click", "1"}});
        ASSERT_TRUE(
            WaitFor([&] { return scripted && input.Done() && !QApplication::activeModalWidget(); }, 20000));
        watch.stop();

        listed.sort();
        EXPECT_EQ(listed, QStringList({"2062", "2392", "2693", "3023", "3353", "New_DICOM"}));
        auto chosen = form.OpenDialogDICOM.Files;
        std::sort(chosen.begin(), chosen.end());
        EXPECT_EQ(chosen, expected);
        EXPECT_TRUE(form.LoadedDICOM);
        EXPECT_EQ(form.EditSlice_D.Text().substr(form.EditSlice_D.Text().find('/')),
                  "/" + std::to_string(expected.size()));
        form.LoadedDICOM = false;
    }
}

TEST_F(RealInputTest, KeysOverAViewStepItsSliceAndControlOAsksForTheNifti) {
    int asked = 0;
    form.OpenDialogNIFTI.Chooser = [&](TOpenDialog&) {
        ++asked;
        return false;
    };
    // From the middle slice: up two, a page down to the first, one up again.
    input.Start({MoveTo(CentreOf(window.WidgetOf(form.PaintBoxNIFTI))),
                 {"key", "--delay", "50", "Up", "Up", "Next", "Up"},
                 {"key", "ctrl+o"}});
    ASSERT_TRUE(WaitFor([&] { return input.Done(); }, 10000));
    QTest::qWait(300);
    EXPECT_TRUE(form.PaintBoxNIFTI.MouseInside());
    EXPECT_EQ(form.Slice_N, 1);
    EXPECT_EQ(form.Slice_D, 1);  // coupled
    EXPECT_EQ(Get<QSlider>(form.TrackBarDICOM)->value(), 1);
    EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace qv::test
