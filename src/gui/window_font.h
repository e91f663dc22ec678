// The window's font: the designed face at its designed pixel size, or the
// nearest face this machine has.
#pragma once

#include <QFont>
#include <QString>

namespace qv::gui {

inline constexpr int kFontPixelSize = 10;

// Tahoma where it is installed; otherwise DejaVu Sans Condensed (Tahoma is the
// narrow sibling of a Verdana-like design, and DejaVu descends from one), then
// DejaVu Sans, then whatever sans face the system offers.
QString WindowFontFamily();
QFont WindowFont();

}  // namespace qv::gui
