#pragma once

#include "Groundwork/FileDescriptor.h"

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
// readRegularFile of the entry `name` in the folder open at `folder`: what is in that folder,
// however the folder is named meanwhile.
std::optional<FileReadFailure> readRegularFileAt(int folder, const QString& name, qint64 maxBytes,
                                                 QByteArray& bytes);

// Standard input read to its end, refused once it passes `maxBytes`.
std::optional<FileReadFailure> readStandardInput(qint64 maxBytes, QByteArray& bytes);

// Hands the pages of a read-only mapping that lie wholly in [from, to) back to the system (a
// later read finds the file's bytes again). Returns where those pages end, or `from` when no
// page lies wholly inside: the `from` of the next call for a text given back as it is read.
const char* givePagesBack(const char* from, const char* to);

// A regular file mapped read-only, with kSimdjsonPadding readable zero bytes after its text:
// its pages are the system's file cache, not a copy, and a parse reads it in place.
class MappedFile {
public:
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    bool isMapped() const { return m_base != nullptr; }
    // The text, without a copy; valid while this mapping lives.
    QByteArray bytes() const;
    // Strict UTF-8 check of the text, read from the file a piece at a time into a small
    // buffer, so that none of the mapping's pages is touched.
    bool isValidUtf8() const;

private:
    friend class CommandInput;
    bool map(int fd, qint64 size);

    FileDescriptor m_file;
    char* m_base = nullptr;
    size_t m_length = 0;
    qint64 m_size = 0;
};

// The input a command line names, read as jq reads it: standard input for "-", else the file
// at a path, which may be a regular file, a FIFO (a named pipe, a shell's <(…) as /dev/fd/63) or
// a character device (a terminal, /dev/null, /dev/stdin). A FIFO is opened as jq opens it,
// waiting for its writer; a directory or anything else is refused. Messages name the whole path.
// Only a command line reads such inputs: a window keeps to readRegularFile, where waiting on a
// FIFO or reading a device without end would freeze it.
class CommandInput {
public:
    std::optional<FileReadFailure> open(const QString& path);
    // Maps the text when it is a regular file with a size, read from its start, whatever its size;
    // false for anything else (a pipe, a device, a file under /proc that reports no size, standard
    // input that does not stand at its file's start), which is read from descriptor().
    bool map(MappedFile& mapping) const;
    // The failure of this input when it is larger than `maxBytes`.
    FileReadFailure tooLarge(qint64 maxBytes) const;
    // Standard input's until a file is opened.
    int descriptor() const;

private:
    FileDescriptor m_file;
    QString m_subject;
};

// True when `path` names a regular file once links are resolved.
bool isRegularFile(const QString& path);
// A free name beside `path` for a stored file that cannot be used and is kept aside, nothing of it
// lost: "<path>.unreadable-<date-time>", with "-2", "-3"… when that is taken (a link included).
QString unreadableFileName(const QString& path);

// The limit for files of our own formats (session, settings, projects, snippets, themes).
inline constexpr qint64 storedFileLimit = qint64(512) * 1024 * 1024;

// What the program holds at once for each byte of its largest input, measured on the whole
// program opening 25 MB of records and showing the output of "." (peak 724 MB over a 50 MB
// start: 27 bytes a byte): the input pane's text and styles, the window's copy, a run's
// snapshot, the parsed documents (about 7 bytes a byte), the output as bytes, as text and in
// its pane with its styles, the path index. Rounded up for shapes that cost more.
inline constexpr qint64 kMemoryPerInputByte = 32;

// The largest input (file, standard input, variable file) for a machine with this much
// memory: opening or running it keeps the program within half of the memory.
qint64 inputLimitFor(qint64 physicalMemory);

// inputLimitFor this machine.
qint64 inputFileLimit();

// The machine's physical memory in bytes.
qint64 physicalMemoryBytes();

// Strict UTF-8 check of a whole text.
bool isValidUtf8(const QByteArray& bytes);
