/*
 * Translates Qt's key and modifier values into the control layer's codes, so that MainWindow can
 * offer a key press to the form.
 */
#include "gui/key_codes.h"

namespace qv::gui {

uint16_t VirtualKeyOf(int qt_key) {
    // Qt numbers the letter keys consecutively, so the offset carries over: Key_C is 2 past Key_A
    // and gives 'C'.
    if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) return static_cast<uint16_t>('A' + (qt_key - Qt::Key_A));
    switch (qt_key) {
        case Qt::Key_Up:
            return vkUp;
        case Qt::Key_Down:
            return vkDown;
        case Qt::Key_PageUp:
            return vkPrior;
        case Qt::Key_PageDown:
            return vkNext;
        case Qt::Key_Home:
            return vkHome;
        case Qt::Key_End:
            return vkEnd;
        default:
            return 0;
    }
}

TShiftState KeyShiftStateOf(Qt::KeyboardModifiers modifiers) {
    TShiftState state = 0;
    if (modifiers & Qt::ShiftModifier) state |= ssShift;
    if (modifiers & Qt::AltModifier) state |= ssAlt;
    if (modifiers & Qt::ControlModifier) state |= ssCtrl;
    return state;
}

}  // namespace qv::gui
