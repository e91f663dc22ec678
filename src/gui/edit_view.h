// An edit on screen: typing goes into the control as the user's, Return is
// passed on as a key press ('\r'; a held key's repeats are not) and moving the
// focus to another control of the window as leaving the edit. The window losing
// the focus (to an error box, another program or a menu) is not leaving it.
#pragma once

#include <QLineEdit>

#include "ui/controls.h"

namespace qv::gui {

class EditView : public QLineEdit {
    Q_OBJECT
public:
    EditView(TEdit& edit, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    TEdit& edit_;
};

}  // namespace qv::gui
