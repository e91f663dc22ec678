#include "gui/error_box.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <cstdio>

#include "app/form_main.h"

namespace qv::gui {

void EndPresses(QWidget* widget) {
    const auto release = [](QWidget* target) {
        const QPointF outside(-1, -1);
        QMouseEvent event(QEvent::MouseButtonRelease, outside, target->mapToGlobal(outside), Qt::LeftButton,
                          Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
    };
    // Sliders repeat while pressed beside the thumb and drag while pressed on
    // it; buttons may repeat too. A release resets each, as a real one would.
    for (QAbstractSlider* slider : widget->findChildren<QAbstractSlider*>()) release(slider);
    for (QAbstractButton* button : widget->findChildren<QAbstractButton*>()) {
        if (button->isDown()) release(button);
    }
}

ErrorBoxes::ErrorBoxes(QWidget* window) : QObject(window), window_(window) {
    qApp->installEventFilter(this);
}

ErrorBoxes::~ErrorBoxes() {
    qApp->removeEventFilter(this);
}

void ErrorBoxes::Show(const QString& message) {
    if (Busy()) {
        // The action already has its box; the record goes to the log stream.
        std::fprintf(stderr, "quorvane gui: %s\n", message.toLocal8Bit().constData());
        return;
    }
    pending_ = message;
    QTimer::singleShot(0, this, &ErrorBoxes::ShowPending);
}

void ErrorBoxes::ShowPending() {
    if (!pending_) return;
    const QString message = *pending_;
    showing_ = true;
    EndPressesAndHolds();
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(TFormMain::kCaption), message, QMessageBox::Ok,
                    window_);
    box.exec();
    pending_.reset();
    showing_ = false;
}

void ErrorBoxes::EndPressesAndHolds() {
    EndPresses(window_);
    swallow_key_repeat_ = true;
}

bool ErrorBoxes::eventFilter(QObject*, QEvent* event) {
    if (!swallow_key_repeat_) return false;
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    if (static_cast<QKeyEvent*>(event)->isAutoRepeat()) return true;  // a key held through the box
    swallow_key_repeat_ = false;
    return false;
}

}  // namespace qv::gui
