#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Every file the program reads whole goes through readRegularFile: it opens the file only
// when it is a regular file once links are resolved (a FIFO would block forever, a device
// such as /dev/zero never ends), and refuses one larger than the caller's limit before
// reading it, so no stored or dropped file can exhaust memory.
struct FileReadFailure {
    enum class Kind { missing, notRegular, tooLarge, unreadable };
    Kind kind;
    QString message; // a sentence naming the file, ready to show

    bool operator==(const FileReadFailure&) const = default;
};

std::optional<FileReadFailure> readRegularFile(const QString& path, qint64 maxBytes, QByteArray& bytes);

// Standard input read to its end, refused once it passes `maxBytes`.
std::optional<FileReadFailure> readStandardInput(qint64 maxBytes, QByteArray& bytes);

// True when `path` names a regular file once links are resolved.
bool isRegularFile(const QString& path);

// The limit for files of our own formats (session, settings, projects, snippets, themes).
inline constexpr qint64 storedFileLimit = qint64(512) * 1024 * 1024;

// The limit for the user's inputs and variable files: a quarter of physical memory (at least
// 256 MB), since the parsed document costs several times the text.
qint64 inputFileLimit();

// The machine's physical memory in bytes.
qint64 physicalMemoryBytes();

// Strict UTF-8 check of a whole text.
bool isValidUtf8(const QByteArray& bytes);
