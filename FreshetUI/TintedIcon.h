#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

// A freedesktop symbolic icon drawn in one colour (symbolic icons come black), or a null
// pixmap when the theme has none of `names`.
QPixmap tintedIcon(std::initializer_list<const char*> names, const QColor& color, int size);
