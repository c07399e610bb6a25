/*
 * Ownership rests on one value: a negative descriptor means nothing to close. The free functions
 * borrow the caller's descriptor and leave it open.
 */
#include "Groundwork/FileDescriptor.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

FileDescriptor::~FileDescriptor() {
    if (m_fd >= 0)
        ::close(m_fd);
}

// The source is left at -1, so its destructor closes nothing.
FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this test, a self-move would close the descriptor it goes on holding.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

bool writeAllTo(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        // After 4 of 10 bytes, the next write starts at offset 4 with 6 left.
        data += written;
        left -= written;
    }
    return true;
}

std::optional<QList<QByteArray>> folderNames(int folder) {
    // Opened anew rather than duplicated: a duplicate would share the read position, and a
    // second listing of the same folder would find nothing.
    const int listingFd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listingFd < 0)
        return std::nullopt;
    // On success the stream owns listingFd and closedir closes it; on failure it is still ours to
    // close.
    DIR* listing = ::fdopendir(listingFd);
    if (!listing) {
        ::close(listingFd);
        return std::nullopt;
    }
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(listing)) {
        // The name is copied, since the next readdir may overwrite the entry.
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.append(QByteArray(entry->d_name));
    }
    ::closedir(listing);
    return names;
}

QString systemErrorText(const QString& what, int error) {
    // Both places are filled in one pass, so a "%2" inside `what` stays as it is.
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}
