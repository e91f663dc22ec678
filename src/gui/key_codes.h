// The control layer's code of a key Qt reports: the letters and the slice keys
// the window takes, 0 for every other key.
#pragma once

#include <Qt>
#include <cstdint>

#include "ui/controls.h"

namespace qv::gui {

uint16_t VirtualKeyOf(int qt_key);
// The modifiers of a key event as the control layer's shift state.
TShiftState KeyShiftStateOf(Qt::KeyboardModifiers modifiers);

}  // namespace qv::gui
