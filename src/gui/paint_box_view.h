// A paint box on screen: shows the picture its paint routine last drew and
// hands the mouse (buttons, moves, the wheel, coming and going) to the control. Repainting never runs the
// paint routine, so a failing routine cannot be re-entered by the platform's paint cycle.
#pragma once

#include <QWidget>

#include "ui/controls.h"

namespace qv::gui {

// The control layer's shift state of a mouse event: its buttons and modifiers.
TShiftState ShiftStateOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);
TMouseButton MouseButtonOf(Qt::MouseButton button);

class PaintBoxView : public QWidget {
    Q_OBJECT
public:
    PaintBoxView(TPaintBox& box, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    TPaintBox& box_;
};

}  // namespace qv::gui
