// The error box of the window. A handler's error is shown once the event that
// raised it has been handled, so that one user action gives at most one box:
// errors raised while a box waits or shows are merged into it. Showing a box
// ends every press-and-hold of the window (a track bar's or a scroll bar's
// repeat, a thumb drag) and the keyboard's auto-repeat, which would otherwise
// go on stepping behind the box and raise the error again after each OK.
#pragma once

#include <QObject>
#include <QString>
#include <optional>

class QWidget;

namespace qv::gui {

class ErrorBoxes : public QObject {
    Q_OBJECT
public:
    // Boxes are shown over window, which owns this object.
    explicit ErrorBoxes(QWidget* window);
    ~ErrorBoxes() override;

    void Show(const QString& message);
    // Whether a box is waiting to be shown or showing.
    bool Busy() const { return pending_.has_value() || showing_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowPending();
    void EndPressesAndHolds();

    QWidget* window_;
    std::optional<QString> pending_;
    bool showing_ = false;
    bool swallow_key_repeat_ = false;  // until a key is pressed or released anew
};

// Ends a press in progress on widget and its children: a synthetic release
// with no button left down, outside every control, so nothing is clicked.
void EndPresses(QWidget* widget);

}  // namespace qv::gui
