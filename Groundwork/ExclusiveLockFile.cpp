#include "Groundwork/ExclusiveLockFile.h"

#include "Groundwork/FileRead.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// A thing found in the lock's place that is no lock file is set aside at most so often before
// the attempt gives up: another launch may be doing the same at the same moment.
constexpr int kAttempts = 4;

// The system's table of locks, a line per lock, is read up to this size.
constexpr qint64 kMaximumLockTableBytes = qint64(16) * 1024 * 1024;

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` names, without following a link, the file open at `fd`.
bool namesOpenFile(const QByteArray& name, int fd) {
    struct stat named {};
    struct stat open {};
    return ::lstat(name.constData(), &named) == 0 && ::fstat(fd, &open) == 0 && sameFile(named, open);
}

int lockWithoutWaiting(int fd, int operation) {
    int result = 0;
    do
        result = ::flock(fd, operation | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result;
}

} // namespace

ExclusiveLockFile::ExclusiveLockFile(QString path) : m_path(std::move(path)) {}

ExclusiveLockFile::Outcome ExclusiveLockFile::tryLock(QString* error) {
    if (isLocked())
        return Outcome::locked;
    const QByteArray name = QFile::encodeName(m_path);
    const auto fail = [&](int code) {
        if (error)
            *error = systemErrorText(m_path, code);
        return Outcome::failed;
    };
    // What stands in the lock's place and is no lock file is kept, under a name of its own.
    const auto setAside = [&] {
        const QByteArray aside = QFile::encodeName(unreadableFileName(m_path));
        return ::rename(name.constData(), aside.constData()) == 0 || errno == ENOENT;
    };
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        bool writable = true;
        FileDescriptor file(
            ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        if (!file.isOpen() && errno == EACCES) {
            // A file that may only be read locks all the same.
            writable = false;
            file = FileDescriptor(::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        }
        if (!file.isOpen()) {
            const int code = errno;
            // A folder, a link, a socket.
            if ((code == EISDIR || code == ELOOP || code == ENXIO) && setAside())
                continue;
            return fail(code);
        }
        struct stat info {};
        if (::fstat(file.get(), &info) != 0)
            return fail(errno);
        if (!S_ISREG(info.st_mode)) {
            // A FIFO or a device.
            file = FileDescriptor();
            if (setAside())
                continue;
            return fail(errno);
        }
        if (lockWithoutWaiting(file.get(), LOCK_EX) != 0)
            return errno == EWOULDBLOCK ? Outcome::heldByAnother : fail(errno);
        // Set aside or replaced between the open and the lock: the lock is on what the path names.
        if (!namesOpenFile(name, file.get()))
            continue;
        if (writable && ::ftruncate(file.get(), 0) == 0) {
            // For people only: nothing reads it back, so a write the disk cannot take changes nothing.
            const QByteArray holder = QByteArray::number(qint64(::getpid())) + '\n' +
                                      QCoreApplication::applicationName().toUtf8() + '\n' +
                                      QSysInfo::machineHostName().toUtf8() + '\n';
            writeAllTo(file.get(), holder);
        }
        m_file = std::move(file);
        return Outcome::locked;
    }
    return fail(EAGAIN);
}

bool ExclusiveLockFile::isHeld(const QString& path) {
    const FileDescriptor file(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file.isOpen() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if (lockWithoutWaiting(file.get(), LOCK_SH) == 0) {
        ::flock(file.get(), LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

std::optional<qint64> ExclusiveLockFile::holder(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // "1: FLOCK  ADVISORY  WRITE 4242 08:02:1234567 0 EOF", a waiting lock with "->" after the number.
    const QByteArray wanted = QByteArray::number(major(info.st_dev), 16).rightJustified(2, '0') + ':' +
                              QByteArray::number(minor(info.st_dev), 16).rightJustified(2, '0') + ':' +
                              QByteArray::number(quint64(info.st_ino));
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The table reports no size: it is read to its end.
    const QList<QByteArray> lines = locks.read(kMaximumLockTableBytes).split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields[1] != "FLOCK" || fields[3] != "WRITE" || fields[5] != wanted)
            continue;
        bool ok = false;
        const qint64 pid = fields[4].toLongLong(&ok);
        if (ok && pid > 0)
            return pid;
    }
    return std::nullopt;
}
