#include "Groundwork/HeldPrivateFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The extended attribute that marks the program's own temporary entries.
constexpr char kOwnMark[] = "user.kestrum.temporary";
constexpr char kOwnMarkValue[] = "1";

bool fail(QString* error, const QString& path) {
    if (error)
        *error = systemErrorText(path);
    return false;
}

} // namespace

HeldPrivateFile::HeldPrivateFile(QString path) : m_path(std::move(path)) {}

HeldPrivateFile::~HeldPrivateFile() {
    // Removed while still held (the descriptor closes after this), so no sweep can take it for
    // abandoned first.
    if (m_file.isOpen())
        ::unlink(QFile::encodeName(m_path).constData());
}

bool HeldPrivateFile::write(const QByteArray& bytes, QString* error) {
    if (m_file.isOpen()) {
        errno = EEXIST;
        return fail(error, m_path);
    }
    // Written under a name of its own first, then moved into place already held and whole.
    const QString staging = stagingPath(m_path);
    const QByteArray stagingName = QFile::encodeName(staging);
    FileDescriptor file(
        ::open(stagingName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.isOpen())
        return fail(error, staging);
    const bool written = holdMade(file.get()) && writeAllTo(file.get(), bytes) &&
                         ::rename(stagingName.constData(), QFile::encodeName(m_path).constData()) == 0;
    if (!written) {
        fail(error, m_path);
        ::unlink(stagingName.constData());
        return false;
    }
    m_file = std::move(file);
    return true;
}

QString HeldPrivateFile::stagingPath(const QString& path) {
    return path + QStringLiteral(".new");
}

bool HeldPrivateFile::holdMade(int fd) {
    struct stat info {};
    if (::flock(fd, LOCK_SH) != 0 || ::fstat(fd, &info) != 0)
        return false;
    // A sweep may have found it in the moment before the lock: then it is gone.
    if (info.st_nlink == 0) {
        errno = ENOENT;
        return false;
    }
    return true;
}

FileDescriptor HeldPrivateFile::takeAbandoned(int folder, const QByteArray& name, Kind kind) {
    const bool isFolder = kind == Kind::folder;
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (isFolder ? O_DIRECTORY : 0);
    FileDescriptor entry(::openat(folder, name.constData(), flags));
    struct stat info {};
    if (!entry.isOpen() || ::fstat(entry.get(), &info) != 0 || info.st_uid != ::getuid() ||
        (isFolder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) ||
        ::flock(entry.get(), LOCK_EX | LOCK_NB) != 0)
        return FileDescriptor();
    return entry;
}

bool HeldPrivateFile::removeIfAbandoned(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // Unlinked while still locked: the descriptor closes after.
    const FileDescriptor taken = takeAbandoned(AT_FDCWD, name, Kind::file);
    return taken.isOpen() && ::unlinkat(AT_FDCWD, name.constData(), 0) == 0;
}

bool HeldPrivateFile::markOwn(int fd) {
    return ::fsetxattr(fd, kOwnMark, kOwnMarkValue, sizeof kOwnMarkValue - 1, 0) == 0;
}

bool HeldPrivateFile::isMarkedOwn(int fd) {
    char value[sizeof kOwnMarkValue] = {};
    const ssize_t size = ::fgetxattr(fd, kOwnMark, value, sizeof value);
    return size == ssize_t(sizeof kOwnMarkValue - 1) && std::memcmp(value, kOwnMarkValue, size_t(size)) == 0;
}
