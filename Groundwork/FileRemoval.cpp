#include "Groundwork/FileRemoval.h"

#include "Groundwork/FileDescriptor.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Deeper trees are left in place rather than risk the stack and the descriptor limit.
constexpr int kMaximumDepth = 256;

bool removeEntry(int folder, const char* name, int depth) {
    // unlinkat never follows a link: a link, file or other non-folder goes here.
    if (::unlinkat(folder, name, 0) == 0 || errno == ENOENT)
        return true;
    if ((errno != EISDIR && errno != EPERM) || depth >= kMaximumDepth)
        return false;
    const FileDescriptor inner(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner.isOpen())
        return false;
    const std::optional<QList<QByteArray>> names = folderNames(inner.get());
    if (!names)
        return false;
    bool removed = true;
    for (const QByteArray& entry : *names)
        removed = removeEntry(inner.get(), entry.constData(), depth + 1) && removed;
    return (::unlinkat(folder, name, AT_REMOVEDIR) == 0 || errno == ENOENT) && removed;
}

} // namespace

bool removeTreeNoFollow(const QString& path) {
    QString cleaned = path;
    while (cleaned.size() > 1 && cleaned.endsWith(QLatin1Char('/')))
        cleaned.chop(1);
    const QFileInfo info(cleaned);
    const QByteArray name = QFile::encodeName(info.fileName());
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    // The folders on the way to the last name are the caller's to choose; only what that name
    // holds is removed.
    const FileDescriptor parent(
        ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.isOpen())
        return errno == ENOENT;
    return removeEntry(parent.get(), name.constData(), 0);
}
