#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

// The text of UTF-8 bytes, every character kept: a leading byte order mark is a character of
// the text, as it is of jq's strings and of what the user typed (QString::fromUtf8 drops it).
// Bytes that are not UTF-8 become U+FFFD, as with QString::fromUtf8.
inline QString utf8Text(QByteArrayView bytes) {
    if (!bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes);
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}
