/*
 * Takes the first installed family from a fixed list, or else the system's general font, and
 * builds an upright, normal-weight font from it, sized in pixels rather than points.
 */
#include "gui/window_font.h"

#include <QFontDatabase>

namespace qv::gui {

QString WindowFontFamily() {
    for (const char* family : {"Tahoma", "DejaVu Sans Condensed", "DejaVu Sans"}) {
        if (QFontDatabase::hasFamily(QString::fromLatin1(family))) return QString::fromLatin1(family);
    }
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QFont WindowFont() {
    QFont font(WindowFontFamily());
    font.setPixelSize(kFontPixelSize);
    font.setWeight(QFont::Normal);
    font.setStyle(QFont::StyleNormal);
    return font;
}

}  // namespace qv::gui
