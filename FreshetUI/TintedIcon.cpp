/*
 * Takes the first of the given names that the icon theme has and recolours it in a pixmap.
 */
#include "FreshetUI/TintedIcon.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>

QPixmap tintedIcon(std::initializer_list<const char*> names, const QColor& color, int size) {
    QIcon icon;
    for (const char* name : names) {
        icon = QIcon::fromTheme(QString::fromLatin1(name));
        if (!icon.isNull())
            break;
    }
    if (icon.isNull())
        return {};
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap = icon.pixmap(QSize(size, size), ratio);
    QPainter painter(&pixmap);
    // Keeps the alpha of the pixels already there and replaces their colour, so the fill takes the
    // icon's shape.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}
