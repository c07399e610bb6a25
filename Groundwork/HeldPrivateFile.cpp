#include "Groundwork/HeldPrivateFile.h"

#include "Groundwork/PrivateTempDir.h"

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
    // Written under a name of its own first, then moved into place already held and whole.
    const QString staging = m_path + QStringLiteral(".new");
    const QByteArray stagingName = QFile::encodeName(staging);
    const int fd =
        ::open(stagingName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(error, staging);
    struct stat info {};
    const bool held = ::flock(fd, LOCK_SH) == 0 && ::fstat(fd, &info) == 0;
    // A sweep may have found the file in the moment before the lock: then it is gone.
    const bool gone = held && info.st_nlink == 0;
    if (gone)
        errno = ENOENT;
    const bool written = held && !gone && writeAllTo(fd, bytes) &&
                         ::rename(stagingName.constData(), QFile::encodeName(m_path).constData()) == 0;
    if (!written) {
        fail(error, m_path);
        ::unlink(stagingName.constData());
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

bool HeldPrivateFile::removeIfAbandoned(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool removed = false;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        removed = ::unlink(native.constData()) == 0;
    ::close(fd);
    return removed;
}
