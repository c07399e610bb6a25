#pragma once

#include <QByteArrayView>
#include <QStringView>
#include <QtGlobal>

#include <algorithm>

// Above this many UTF-8 bytes an input switches to large-file mode, and a stored window state
// drops its texts.
inline constexpr qint64 kLargeTextByteLimit = 20'000'000;

// The size of `text` in UTF-8 as QString::toUtf8() would make it, counted without converting,
// so that a large input is not copied just to learn its size.
qint64 utf8ByteCount(QStringView text);

// The number of line-feed bytes in `utf8`.
inline qint64 countNewlines(QByteArrayView utf8) {
    return qint64(std::count(utf8.begin(), utf8.end(), '\n'));
}
