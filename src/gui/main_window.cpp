#include "gui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <algorithm>

#include "app/form_main.h"
#include "gui/dialog_filter.h"
#include "gui/edit_view.h"
#include "gui/error_box.h"
#include "gui/key_codes.h"
#include "gui/paint_box_view.h"
#include "gui/window_font.h"
#include "gui/window_icon.h"
#include "ui/application.h"

namespace qv::gui {

namespace {

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// One memo line is one block on screen, so the widget's block count tells
// which of the memo's lines it has not shown yet.
QString OneLine(const std::string& line) {
    QString text = Text(line);
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// Redraws now when on screen, so that a handler that runs on shows its progress.
void RepaintNow(QWidget* widget) {
    if (widget->isVisible()) {
        widget->repaint();
    } else {
        widget->update();
    }
}

void ShowMemo(const TMemo& memo, QPlainTextEdit* widget) {
    const auto& lines = memo.Lines();
    size_t shown = widget->document()->isEmpty() ? 0 : static_cast<size_t>(widget->blockCount());
    if (shown > lines.size()) {
        widget->clear();
        shown = 0;
    }
    for (size_t i = shown; i < lines.size(); ++i) {
        if (i == 0) {
            widget->setPlainText(OneLine(lines[0]));
        } else {
            widget->appendPlainText(OneLine(lines[i]));
        }
    }
    RepaintNow(widget->viewport());
}

void ShowProgress(const TProgressBar& bar, QProgressBar* widget) {
    // A range of nothing would make Qt's bar spin as busy; the control shows it empty.
    if (bar.Max() > 0) {
        widget->setRange(0, bar.Max());
        widget->setValue(std::clamp(bar.Position(), 0, bar.Max()));
    } else {
        widget->setRange(0, 1);
        widget->setValue(0);
    }
    RepaintNow(widget);
}

void ShowTrackBar(const TTrackBar& bar, QSlider* widget) {
    const QSignalBlocker quiet(widget);
    widget->setRange(bar.Min(), std::max(bar.Min(), bar.Max()));
    widget->setValue(bar.Position());
}

// Brings widget in line with control.
void ShowState(TControl& control, QWidget* widget) {
    widget->setEnabled(control.Enabled());
    switch (control.Kind) {
        case TControlKind::PaintBox:
            RepaintNow(widget);
            break;
        case TControlKind::Edit: {
            auto* line = static_cast<QLineEdit*>(widget);
            const QString text = Text(static_cast<TEdit&>(control).Text());
            if (line->text() != text) line->setText(text);  // typing keeps its cursor
            break;
        }
        case TControlKind::CheckBox: {
            auto* box = static_cast<QCheckBox*>(widget);
            const QSignalBlocker quiet(box);
            box->setChecked(static_cast<TCheckBox&>(control).Checked());
            break;
        }
        case TControlKind::Memo:
            ShowMemo(static_cast<TMemo&>(control), static_cast<QPlainTextEdit*>(widget));
            break;
        case TControlKind::ProgressBar:
            ShowProgress(static_cast<TProgressBar&>(control), static_cast<QProgressBar*>(widget));
            break;
        case TControlKind::TrackBar:
            ShowTrackBar(static_cast<TTrackBar&>(control), static_cast<QSlider*>(widget));
            break;
        case TControlKind::Button:
        case TControlKind::StaticText:
            break;  // nothing but the enabled state changes
    }
}

// Creates the widget of control and wires the user's actions into the control.
QWidget* CreateWidget(TControl& control, QWidget* parent) {
    switch (control.Kind) {
        case TControlKind::PaintBox:
            return new PaintBoxView(static_cast<TPaintBox&>(control), parent);
        case TControlKind::Button: {
            auto& button = static_cast<TButton&>(control);
            auto* widget = new QPushButton(Text(button.Caption), parent);
            widget->setAutoDefault(false);
            QObject::connect(widget, &QPushButton::clicked,
                             [&button] { Application().Run([&button] { button.Click(); }); });
            return widget;
        }
        case TControlKind::Edit:
            return new EditView(static_cast<TEdit&>(control), parent);
        case TControlKind::StaticText: {
            auto* widget = new QLabel(Text(static_cast<TStaticText&>(control).Caption), parent);
            widget->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            return widget;
        }
        case TControlKind::CheckBox: {
            auto& box = static_cast<TCheckBox&>(control);
            auto* widget = new QCheckBox(Text(box.Caption), parent);
            // The designed width leaves the caption the room of a small box and gap.
            widget->setStyleSheet(
                QStringLiteral("QCheckBox { spacing: 3px; }"
                               "QCheckBox::indicator { width: 11px; height: 11px; }"));
            QObject::connect(widget, &QCheckBox::clicked,
                             [&box](bool checked) { Application().Run([&] { box.SetChecked(checked); }); });
            return widget;
        }
        case TControlKind::Memo: {
            auto* widget = new QPlainTextEdit(parent);
            widget->setReadOnly(true);  // lines are only ever appended, by the program
            widget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            widget->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            widget->setTabChangesFocus(true);
            return widget;
        }
        case TControlKind::ProgressBar: {
            auto* widget = new QProgressBar(parent);
            widget->setTextVisible(false);
            return widget;
        }
        case TControlKind::TrackBar: {
            auto& bar = static_cast<TTrackBar&>(control);
            auto* widget = new QSlider(Qt::Horizontal, parent);
            widget->setTickPosition(QSlider::TicksBelow);
            widget->setTickInterval(1);
            widget->setSingleStep(1);
            widget->setPageStep(2);
            // Every scroll notification reaches the control, moved or not; the
            // slider has taken the new position but not yet reported it.
            QObject::connect(widget, &QSlider::actionTriggered, [&bar, widget](int) {
                const int position = widget->sliderPosition();
                Application().Run([&] { bar.UserScroll(position); });
            });
            return widget;
        }
    }
    return new QWidget(parent);
}

}  // namespace

MainWindow::MainWindow(TFormMain& form, QWidget* parent)
    : QWidget(parent), form_(form), error_boxes_(new ErrorBoxes(this)) {
    setObjectName(Text(form.Name));
    setWindowTitle(Text(form.Caption()));
    form.OnCaptionChange = [this](const std::string& caption) { setWindowTitle(Text(caption)); };
    // The program gives the application its icon, which every window without
    // one of its own shows; drawing it again here would be thrown away.
    if (QApplication::windowIcon().isNull()) setWindowIcon(WindowIcon());
    setFont(WindowFont());
    resize(TFormMain::kClientWidth, TFormMain::kClientHeight);

    std::vector<std::pair<int, QWidget*>> tab_chain;
    for (TControl* control : form.Controls()) {
        QWidget* widget = CreateWidget(*control, this);
        widget->setObjectName(Text(control->Name));
        widget->setGeometry(control->Bounds.Left, control->Bounds.Top, control->Bounds.Width,
                            control->Bounds.Height);
        if (control->TabOrder >= 0) tab_chain.emplace_back(control->TabOrder, widget);
        ShowState(*control, widget);
        control->OnUpdate = [widget](TControl& changed) { ShowState(changed, widget); };
    }
    std::stable_sort(tab_chain.begin(), tab_chain.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 1; i < tab_chain.size(); ++i) setTabOrder(tab_chain[i - 1].second, tab_chain[i].second);

    // On each widget rather than the application, so that the error boxes'
    // filter, which swallows a key held through a box, sees the keys first.
    installEventFilter(this);
    for (QWidget* widget : findChildren<QWidget*>()) widget->installEventFilter(this);

    AskWithFileDialog(form.OpenDialogNIFTI, this);
    AskWithFileDialog(form.OpenDialogDICOM, this);
    Application().OnShowException = [this](const std::string& message) { ShowError(message); };
}

MainWindow::~MainWindow() {
    Application().OnShowException = nullptr;
    form_.OnCaptionChange = nullptr;
    form_.OpenDialogNIFTI.Chooser = nullptr;
    form_.OpenDialogDICOM.Chooser = nullptr;
    for (TControl* control : form_.Controls()) control->OnUpdate = nullptr;
}

QWidget* MainWindow::WidgetOf(const TControl& control) const {
    return findChild<QWidget*>(Text(control.Name), Qt::FindDirectChildrenOnly);
}

// A key the form does not take changes nothing there, so that it may meet the
// form again on its way from the focused widget up to the window.
bool MainWindow::eventFilter(QObject*, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key_event = static_cast<QKeyEvent*>(event);
    uint16_t key = VirtualKeyOf(key_event->key());
    if (key == 0) return false;
    const TShiftState shift = KeyShiftStateOf(key_event->modifiers());
    Application().Run([&] { form_.KeyDown(key, shift); });
    return key == 0;
}

void MainWindow::ShowError(const std::string& message) {
    error_boxes_->Show(Text(message));
}

}  // namespace qv::gui
