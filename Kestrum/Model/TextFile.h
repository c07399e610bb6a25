#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A whole text file as the user's inputs and filters are read: a regular file only, within a
// size limit, and strict UTF-8, so bytes in another encoding are refused rather than shown with
// replacement characters.
struct TextFileRead {
    QByteArray utf8;              // without a byte order mark
    std::optional<QString> error; // a sentence naming the file, ready to show
};

// Any thread. A leading byte order mark is dropped.
TextFileRead readTextFile(const QString& path, qint64 maxBytes);

// Writes `text` as UTF-8 through a temporary file that replaces `path` only once it is complete,
// so a failed write never leaves half a file in place of the old one. Returns the failure's
// description.
std::optional<QString> writeTextFile(const QString& path, const QString& text);
