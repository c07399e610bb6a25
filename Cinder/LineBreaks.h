#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Where the line breaks at the end of `text` (a QString or UTF-8 bytes) start.
template <typename Text> qsizetype trailingLineBreaksStart(const Text& text) {
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1] == u'\n' || text[end - 1] == u'\r'))
        --end;
    return end;
}

// `text` (a QString or UTF-8 bytes) without the line breaks at its end; leading and inner
// white space stays, as jq printed it.
template <typename Text> Text withoutTrailingLineBreaks(Text text) {
    text.truncate(trailingLineBreaksStart(text));
    return text;
}

// Cuts the line breaks at the end of `bytes` (UTF-8) off, and returns them as text.
inline QString takeTrailingLineBreaks(QByteArray& bytes) {
    const qsizetype end = trailingLineBreaksStart(bytes);
    QString lineBreaks = QString::fromLatin1(bytes.constData() + end, bytes.size() - end);
    bytes.truncate(end);
    return lineBreaks;
}
