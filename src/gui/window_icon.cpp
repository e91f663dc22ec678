#include "gui/window_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QRadialGradient>

namespace qv::gui {

namespace {

// Two slice views side by side, each with its blue centre line, as in the
// window (the same design as resources/quorvane.svg).
QPixmap DrawIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 64.0, size / 64.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2b, 0x2f, 0x36));
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 8, 8);
    for (const double left : {7.0, 33.0}) {
        const QRectF view(left, 14, 24, 36);
        painter.setBrush(Qt::black);
        painter.drawRect(view);
        QRadialGradient phantom(view.center(), 10);
        phantom.setColorAt(0, QColor(0xf0, 0xf0, 0xf0));
        phantom.setColorAt(1, QColor(0x50, 0x50, 0x50));
        painter.setBrush(phantom);
        painter.drawEllipse(view.center(), 10, 13);
        painter.fillRect(QRectF(view.center().x() - 0.75, view.top(), 1.5, view.height()), QColor(0, 0, 255));
    }
    return pixmap;
}

}  // namespace

QIcon WindowIcon() {
    // The installed theme's icon first; the drawn one only when it has none.
    QIcon themed = QIcon::fromTheme(QStringLiteral("quorvane"));
    if (!themed.isNull() && !themed.availableSizes().isEmpty()) return themed;
    QIcon drawn;
    for (const int size : {16, 32, 48, 64, 128}) drawn.addPixmap(DrawIcon(size));
    return drawn;
}

}  // namespace qv::gui
