/*
 * Keeps a private file on disk for as long as its owning object lives, and clears away files whose
 * owner is gone. Writing creates the file and holds a shared lock on its open descriptor; the
 * destructor removes the file and then closes it. The sweep tests for a living owner by trying for
 * an exclusive lock, which a held shared lock refuses.
 */
#include "Cinder/HeldPrivateFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool fail(QString* error, const QString& path) {
    if (error)
        *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

bool writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

HeldPrivateFile::HeldPrivateFile(QString path) : m_path(std::move(path)) {}

HeldPrivateFile::~HeldPrivateFile() {
    if (m_fd < 0)
        return;
    // Removed while still held, so no sweep can take it for abandoned first.
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
}

bool HeldPrivateFile::write(const QByteArray& bytes, QString* error) {
    if (m_fd >= 0) {
        errno = EEXIST;
        return fail(error, m_path);
    }
    const QByteArray native = QFile::encodeName(m_path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(error, m_path);
    // Stored before the lock and the write, so that the destructor removes the file even when a
    // later step fails.
    m_fd = fd;
    if (::flock(fd, LOCK_SH) != 0)
        return fail(error, m_path);
    // A sweep may have found the file in the moment before the lock: then it is gone.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_nlink == 0) {
        errno = ENOENT;
        return fail(error, m_path);
    }
    if (!writeAll(fd, bytes))
        return fail(error, m_path);
    return true;
}

bool HeldPrivateFile::removeIfAbandoned(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool removed = false;
    // LOCK_NB makes a held file fail at once instead of waiting for its owner; the unlink runs
    // before the exclusive lock is released.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        removed = ::unlink(native.constData()) == 0;
    ::close(fd);
    return removed;
}
