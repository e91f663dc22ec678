#include "gui/paint_box_view.h"

#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

#include "ui/application.h"

namespace qv::gui {

TShiftState ShiftStateOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    TShiftState state = 0;
    if (modifiers & Qt::ShiftModifier) state |= ssShift;
    if (modifiers & Qt::AltModifier) state |= ssAlt;
    if (modifiers & Qt::ControlModifier) state |= ssCtrl;
    if (buttons & Qt::LeftButton) state |= ssLeft;
    if (buttons & Qt::RightButton) state |= ssRight;
    if (buttons & Qt::MiddleButton) state |= ssMiddle;
    return state;
}

TMouseButton MouseButtonOf(Qt::MouseButton button) {
    switch (button) {
        case Qt::RightButton:
            return TMouseButton::mbRight;
        case Qt::MiddleButton:
            return TMouseButton::mbMiddle;
        default:
            return TMouseButton::mbLeft;
    }
}

namespace {
// Client pixel under the pointer; positions left of or above the box stay negative.
QPoint PixelOf(const QSinglePointEvent* event) {
    const QPointF position = event->position();
    return {static_cast<int>(std::floor(position.x())), static_cast<int>(std::floor(position.y()))};
}
}  // namespace

PaintBoxView::PaintBoxView(TPaintBox& box, QWidget* parent) : QWidget(parent), box_(box) {
    setAttribute(Qt::WA_OpaquePaintEvent);  // every pixel is drawn from the canvas
    setMouseTracking(true);                 // the box sees moves without a button, as the platform's does
    setFocusPolicy(Qt::NoFocus);
}

void PaintBoxView::paintEvent(QPaintEvent*) {
    const TCanvas& canvas = box_.Canvas;
    const QImage picture(canvas.Rgb().data(), canvas.Width(), canvas.Height(), canvas.Width() * 3,
                         QImage::Format_RGB888);
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), picture);
}

void PaintBoxView::mousePressEvent(QMouseEvent* event) {
    const QPoint at = PixelOf(event);
    const TMouseButton button = MouseButtonOf(event->button());
    const TShiftState shift = ShiftStateOf(event->buttons(), event->modifiers());
    Application().Run([&] { box_.MouseDown(button, shift, at.x(), at.y()); });
}

void PaintBoxView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = PixelOf(event);
    const TShiftState shift = ShiftStateOf(event->buttons(), event->modifiers());
    Application().Run([&] { box_.MouseMove(shift, at.x(), at.y()); });
}

// Qt's angle delta counts eighths of a degree, 120 to a notch: the control's unit.
void PaintBoxView::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0) return event->ignore();  // a sideways wheel
    const QPoint at = PixelOf(event);
    const TShiftState shift = ShiftStateOf(event->buttons(), event->modifiers());
    Application().Run([&] { box_.MouseWheel(shift, delta, at.x(), at.y()); });
    event->accept();
}

// The control knows whether the pointer is over it, for the slice keys.
void PaintBoxView::enterEvent(QEnterEvent*) {
    box_.MouseEnter();
}

void PaintBoxView::leaveEvent(QEvent*) {
    box_.MouseLeave();
}

}  // namespace qv::gui
