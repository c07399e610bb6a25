#include "Lanyard/StoreFile.h"

#include "Groundwork/FileRead.h"
#include "Groundwork/PrivateTempDir.h"
#include "Lanyard/LanyardIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

StoreFile::StoreFile(QString path, QString listName)
    : m_path(std::move(path)), m_listName(std::move(listName)) {}

QString StoreFile::defaultPath(const QString& fileName) {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    return base + QLatin1Char('/') + LanyardIdentity::bundleIdentifierOrDefault() +
           QStringLiteral("/Lanyard/") + fileName;
}

std::optional<QByteArray> StoreFile::readBytes() {
    const QByteArray name = QFile::encodeName(m_path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return std::nullopt;
    // Opened without blocking, so a FIFO put in the file's place cannot hang the program, and
    // read only when the open file is a regular one of a sane size: a link to a device would
    // never end. Anything else is kept aside like a damaged file.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaximumFileBytes) {
        if (fd >= 0)
            ::close(fd);
        m_keepAside = true;
        return std::nullopt;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        m_keepAside = true;
        return std::nullopt;
    }
    QByteArray bytes = file.read(kMaximumFileBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaximumFileBytes) {
        m_keepAside = true;
        return std::nullopt;
    }
    return bytes;
}

void StoreFile::makePrivate() const {
    // Through the open file, never a link's target.
    const int fd =
        ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0 &&
        ::fchmod(fd, info.st_mode & 0700) != 0)
        qWarning("Lanyard: could not make the %s file private: %s", qPrintable(m_listName), strerror(errno));
    ::close(fd);
}

bool StoreFile::keepAside(QString& error) {
    if (!m_keepAside)
        return true;
    if (!QFileInfo::exists(m_path)) {
        m_keepAside = false;
        return true;
    }
    const QString aside = unreadableFileName(m_path);
    // Moved, not copied: a file without read permission can still be moved.
    if (!QFile::rename(m_path, aside)) {
        error = QStringLiteral("the unreadable file %1 could not be kept aside").arg(m_path);
        return false;
    }
    m_keepAside = false;
    qWarning("Lanyard: the %s file could not be read whole; kept it as %s", qPrintable(m_listName),
             qPrintable(QDir::toNativeSeparators(aside)));
    return true;
}

void StoreFile::write(const QJsonArray& records) {
    QString error;
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("could not make the folder %1").arg(folder);
    } else if (keepAside(error)) {
        // Written whole or not at all: a full disk must not put a store cut short in place.
        writePrivateFile(m_path, QJsonDocument(records).toJson(QJsonDocument::Indented), &error);
    }
    if (!error.isEmpty())
        qWarning("%s", qPrintable(QStringLiteral("Lanyard: could not save ") + m_listName +
                                  QStringLiteral(": ") + error));
}
