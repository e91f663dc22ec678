/*
 * Passes typing, Return and loss of focus from a Qt line edit to a TEdit, each inside
 * Application().Run. The TEdit is held by reference and must outlive the view.
 */
#include "gui/edit_view.h"

#include <QFocusEvent>
#include <QKeyEvent>

#include "ui/application.h"

namespace qv::gui {

EditView::EditView(TEdit& edit, QWidget* parent) : QLineEdit(parent), edit_(edit) {
    // textEdited, unlike textChanged, is not sent for setText, so text set by the program does not
    // come back as typing.
    connect(this, &QLineEdit::textEdited, this,
            [this](const QString& text) { Application().Run([&] { edit_.UserEdit(text.toStdString()); }); });
}

void EditView::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !event->isAutoRepeat()) Application().Run([this] { edit_.KeyPress('\r'); });
    QLineEdit::keyPressEvent(event);
}

void EditView::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    switch (event->reason()) {
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason:
        case Qt::MenuBarFocusReason:
            return;  // the focus left the window, not the edit
        default:
            Application().Run([this] { edit_.Exit(); });
    }
}

}  // namespace qv::gui
