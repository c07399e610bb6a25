#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cerrno>
#include <optional>

// An open file descriptor that closes with its scope: the careful file code (held files,
// removals that never follow a link, the project packages) works on descriptors rather than
// paths, so what it checked is what it then changes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) noexcept : m_fd(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Writes every byte of `bytes` to the open descriptor `fd`, going on after short and interrupted
// writes; false with errno set when the file takes no more (EIO when a write took nothing).
bool writeAllTo(int fd, const QByteArray& bytes);

// The names in the folder open at `folder`, without "." and ".."; nothing when it cannot be
// listed. The folder is opened anew for the listing, so a second listing finds everything again.
std::optional<QList<QByteArray>> folderNames(int folder);

// "<what>: <the system's text for `error`>".
QString systemErrorText(const QString& what, int error = errno);
