// `quorvane` with no arguments, or `quorvane gui`: the window. With
// --screenshot it is built without a display, loads what it is given as the
// buttons would, saves a picture of its client area and exits.
#include "gui/run_gui.h"

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>
#include <array>
#include <cstdio>
#include <memory>

#include "app/form_main.h"
#include "gui/gui_options.h"
#include "gui/main_window.h"
#include "gui/window_icon.h"
#include "pipeline/dicom_arguments.h"
#include "ui/application.h"

namespace qv::gui {

namespace {

// Runs the loads and clicks that the options ask for, in the order a user
// would; returns false as soon as one of them fails (its error already shown).
bool RunStartActions(TFormMain& form, const gui::GuiOptions& options) {
    TApplication& application = Application();
    if (options.nifti_volume) form.NiftiVolume = *options.nifti_volume;
    // Window level and width go in as typed text; the next paint applies them.
    for (auto [text, edits] : {std::pair{&options.level, std::array{&form.EditWL_N, &form.EditWL_D}},
                               std::pair{&options.width, std::array{&form.EditWW_N, &form.EditWW_D}}}) {
        if (text->empty()) continue;
        for (TEdit* edit : edits) edit->SetText(*text);
    }
    if ((!options.level.empty() || !options.width.empty()) && !application.Run([&] {
            form.PaintBoxNIFTI.Paint();
            form.PaintBoxDICOM.Paint();
        })) {
        return false;
    }
    if (!options.nifti.empty()) {
        form.OpenDialogNIFTI.Choose({options.nifti});
        if (!application.Run([&] { form.ButtonOpenNIFTY.Click(); })) return false;
    }
    if (!options.dicom.empty()) {
        if (!application.Run([&] {
                std::vector<std::string> files = convert::ExpandDicomArguments(options.dicom);
                if (!options.segmentation.empty()) files.push_back(options.segmentation);
                form.OpenDialogDICOM.Choose(files);
            }))
            return false;
        if (!application.Run([&] { form.ButtonOpenDICOM.Click(); })) return false;
    }
    if (options.swap_si && !application.Run([&] { form.ButtonSwapSI.Click(); })) return false;
    if (options.slice) {
        TTrackBar& bar =
            options.nifti.empty() && !options.dicom.empty() ? form.TrackBarDICOM : form.TrackBarNIFTI;
        if (!application.Run([&] { bar.UserScroll(*options.slice - 1); })) return false;
    }
    return true;
}

bool SaveScreenshot(QWidget& window, const std::string& file) {
    const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB888);
    if (image.save(QString::fromLocal8Bit(file.c_str()), "PNG")) return true;
    std::fprintf(stderr, "quorvane gui: cannot write '%s'\n", file.c_str());
    return false;
}

}  // namespace

int RunGui(int argc, char** argv) {
    std::string error;
    const auto options = gui::ParseGuiOptions(argc, argv, &error);
    if (!options) {
        std::fprintf(stderr, "quorvane gui: %s\n%s", error.c_str(), gui::kGuiUsage);
        return 2;
    }
    if (options->help) {
        std::fputs(gui::kGuiUsage, stdout);
        return 0;
    }
    const bool screenshot = !options->screenshot.empty();
    if (screenshot && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without any display Qt would abort; say what to do instead.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fputs(
            "quorvane gui: no display to open the window on (DISPLAY is not set); "
            "'quorvane convert' and 'quorvane gui --screenshot' work without one\n",
            stderr);
        return 1;
    }

    // Qt sees only the program name: every argument here is the program's own.
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    QApplication::setApplicationName(QStringLiteral("Quorvane"));
    QApplication::setDesktopFileName(QStringLiteral("quorvane"));
    QApplication::setWindowIcon(gui::WindowIcon());

    // Without a display an error goes to stderr; in the window, to a message box.
    const auto print_error = [](const std::string& message) {
        std::fprintf(stderr, "quorvane gui: %s\n", message.c_str());
    };
    Application().OnShowException = print_error;
    if (!screenshot) {
        Application().OnShowException = [](const std::string& message) {
            QMessageBox::critical(nullptr, QStringLiteral("Quorvane"), QString::fromStdString(message));
        };
    }
    std::unique_ptr<TFormMain> form;
    if (!Application().Run([&] { form = std::make_unique<TFormMain>(); })) {
        Application().OnShowException = nullptr;
        return screenshot ? 1 : 0;  // the start failed and has said why
    }
    form->PlaceByGeometry = options->place_by_geometry;
    form->ExactValues = options->exact;
    form->AllowPartial = options->allow_partial;
    form->Labels = options->labels;
    form->NoSync = options->no_sync;
    gui::MainWindow window(*form);  // from here on errors show over the window
    if (screenshot) Application().OnShowException = print_error;
    window.show();
    const bool started = RunStartActions(*form, *options);
    if (screenshot) return started && SaveScreenshot(window, options->screenshot) ? 0 : 1;
    if (options->quit_after_ms) QTimer::singleShot(*options->quit_after_ms, &window, &QWidget::close);
    app.exec();
    return 0;
}

}  // namespace qv::gui
