// The main window on screen: one Qt widget per control of the form, at the
// control's place and size, with its text and tab order. The widgets show the
// controls' state and turn the user's actions into the controls' events; the
// window keeps no state of its own.
#pragma once

#include <QWidget>
#include <string>

namespace qv {
class TFormMain;
class TControl;
}  // namespace qv

namespace qv::gui {

class ErrorBoxes;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    // Builds the mirror of form, which must outlive the window. Errors raised
    // by handlers are shown in message boxes over this window.
    explicit MainWindow(TFormMain& form, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The widget that shows control (its object name is the control's name).
    QWidget* WidgetOf(const TControl& control) const;
    // Shows message in an error box once the running event has been handled
    // (see ErrorBoxes).
    void ShowError(const std::string& message);

protected:
    // Every key pressed in the window reaches the form first (its shortcuts
    // and the slice keys of the view under the pointer); a key it does not
    // take goes on to the focused widget.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TFormMain& form_;
    ErrorBoxes* error_boxes_;  // a child of the window
};

}  // namespace qv::gui
