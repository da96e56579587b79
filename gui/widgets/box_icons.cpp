/*
 * Supplies the icon for a message or question box, taken from the program's resources when present
 * and otherwise painted here from one mark and two colours.
 */
#include "gui/widgets/box_icons.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>

#include "gui/resources.h"

namespace vellora {
namespace {

// Everything scales with the size: 16 gives a margin and an outline of 1 and a font of 11 pixels,
// 48 gives 3, 3 and 33. The margin keeps the outline inside the pixmap.
QPixmap DrawMark(int size, const QColor& fill, const QColor& ink, QChar mark) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(fill.darker(140), size / 16.0));
    painter.setBrush(fill);
    const qreal margin = size / 16.0;
    painter.drawEllipse(QRectF(margin, margin, size - 2 * margin, size - 2 * margin));
    QFont font;
    font.setBold(true);
    font.setPixelSize(size * 11 / 16);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString(mark));
    return pixmap;
}

}  // namespace

QIcon BoxIcon(MessageIcon icon) {
    const bool question = icon == MessageIcon::Question;
    // Any icon other than Question gets the exclamation mark.
    const int id = question ? res::IDI_QUESTION : res::IDI_EXCLAMATION;
    if (QFile::exists(res::ResourcePath(id))) {
        return res::ResourceIcon(id);
    }
    // The program's drawings are not compiled in (a bare library build): draw plain ones.
    return DrawnIcon(icon);
}

QIcon DrawnIcon(MessageIcon icon) {
    const bool question = icon == MessageIcon::Question;
    const QColor fill = question ? QColor(0x2f, 0x6f, 0xc8) : QColor(0xf2, 0xb1, 0x1c);
    const QColor ink = question ? Qt::white : QColor(0x20, 0x20, 0x20);
    const QChar mark = question ? QLatin1Char('?') : QLatin1Char('!');
    QIcon result;
    // Each size is drawn afresh, so that a small icon is not a blurred reduction of a large one.
    for (int size : {16, 24, 32, 48}) {
        result.addPixmap(DrawMark(size, fill, ink, mark));
    }
    return result;
}

}  // namespace vellora
