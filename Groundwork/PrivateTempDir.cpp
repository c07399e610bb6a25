#include "Groundwork/PrivateTempDir.h"

#include "Groundwork/FileDescriptor.h"

#include <QDir>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool setError(QString* error, const QString& message) {
    if (error)
        *error = message;
    return false;
}
} // namespace

QString privateTempDirectory(QString* error) {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QString path = !runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists()
                             ? QString::fromLocal8Bit(runtime) + QStringLiteral("/kestrum")
                             : QDir::tempPath() + QStringLiteral("/kestrum-%1").arg(getuid());
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        setError(error, systemErrorText(QStringLiteral("Could not create ") + path));
        return {};
    }
    // Another user could have made the folder first, or put a link there.
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        setError(error, QStringLiteral("%1 is not a private folder of this user.").arg(path));
        return {};
    }
    if ((st.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0) {
        setError(error, QStringLiteral("Could not make %1 private.").arg(path));
        return {};
    }
    return path;
}

bool writePrivateFile(const QString& path, const QByteArray& bytes, QString* error,
                      const std::function<void()>& beforeReplacing) {
    QSaveFile file(path);
    // Unbuffered: a buffered text is written only by the commit, whose flush may fail (a full
    // disk) and still put the file, empty or cut short, in place of the one it replaces.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return setError(error, file.errorString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write (a full disk, a file size limit) sets no error of its own: the write of the
    // rest is what fails, with the reason.
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0)
            return setError(error, file.errorString());
        done += written;
    }
    // On the disk before it replaces anything (the commit's own sync ignores a failure).
    if (::fsync(file.handle()) != 0)
        return setError(error, QString::fromLocal8Bit(std::strerror(errno)));
    if (beforeReplacing)
        beforeReplacing();
    if (!file.commit())
        return setError(error, file.errorString());
    return true;
}
