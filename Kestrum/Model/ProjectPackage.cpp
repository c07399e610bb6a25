#include "Kestrum/Model/ProjectPackage.h"

#include "Groundwork/NativePath.h"
#include "Groundwork/PrivateTempDir.h"

#include <QFileInfo>
#include <QList>
#include <QRandomGenerator>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace ProjectPackage {

namespace {

// The mark of our temporary names, followed by six letters or digits.
constexpr char kSavingMark[] = ".saving-";
constexpr int kRandomLength = 6;
// Tries at a fresh temporary name when another process took it, or a sweep removed it first.
constexpr int kNameAttempts = 8;

QString systemError(const QString& what, int error = errno) {
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}

// A descriptor that closes with its scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd;
};

// ".<base>.saving-"
QByteArray temporaryPrefix(const QByteArray& base) {
    return '.' + base + kSavingMark;
}

QByteArray temporaryName(const QByteArray& base) {
    static constexpr char kCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray name = temporaryPrefix(base);
    for (int i = 0; i < kRandomLength; ++i)
        name += kCharacters[QRandomGenerator::global()->bounded(int(sizeof kCharacters) - 1)];
    return name;
}

bool isTemporaryName(const QByteArray& name, const QByteArray& base) {
    const QByteArray prefix = temporaryPrefix(base);
    if (name.size() != prefix.size() + kRandomLength || !name.startsWith(prefix))
        return false;
    for (const char c : name.sliced(prefix.size()))
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The names in the folder `folder` (without "." and "..").
std::optional<QList<QByteArray>> folderNames(int folder) {
    // Opened anew rather than duplicated: a duplicate would share the read position, and a
    // second listing of the same folder would find nothing.
    const int listingFd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listingFd < 0)
        return std::nullopt;
    DIR* listing = ::fdopendir(listingFd);
    if (!listing) {
        ::close(listingFd);
        return std::nullopt;
    }
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.append(QByteArray(entry->d_name));
    }
    ::closedir(listing);
    return names;
}

bool isOwnRegularFile(int folder, const QByteArray& name) {
    struct stat info {};
    return ::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
           info.st_uid == ::getuid();
}

// Holds what `fd` names (just created by this save) with a shared lock, which the sweep of
// abandoned names respects; false when a sweep removed it before the lock was had.
bool hold(int fd) {
    struct stat info {};
    return ::flock(fd, LOCK_SH) == 0 && ::fstat(fd, &info) == 0 && info.st_nlink > 0;
}

// Takes the entry `name` of `folder` when no save holds it: a regular file or a folder of this
// user, never a link. Returns it opened and locked, or nothing.
Descriptor takeAbandoned(int folder, const QByteArray& name, bool isFolder) {
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (isFolder ? O_DIRECTORY : 0);
    Descriptor entry(::openat(folder, name.constData(), flags));
    struct stat info {};
    if (!entry.isOpen() || ::fstat(entry.get(), &info) != 0 || info.st_uid != ::getuid() ||
        (isFolder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) ||
        ::flock(entry.get(), LOCK_EX | LOCK_NB) != 0)
        return Descriptor();
    return entry;
}

// Removes the temporary files inside the package that a killed save left behind.
void removeAbandonedDocuments(int package, const QByteArray& documentName) {
    const std::optional<QList<QByteArray>> names = folderNames(package);
    for (const QByteArray& name : names.value_or(QList<QByteArray>{})) {
        if (!isTemporaryName(name, documentName))
            continue;
        if (const Descriptor taken = takeAbandoned(package, name, false); taken.isOpen())
            ::unlinkat(package, name.constData(), 0);
    }
}

// Removes the staging folders beside the package that a killed save left behind: those holding
// nothing, or nothing but the document that save had written.
void removeAbandonedStaging(int parent, const QByteArray& packageName, const QByteArray& documentName) {
    const std::optional<QList<QByteArray>> names = folderNames(parent);
    for (const QByteArray& name : names.value_or(QList<QByteArray>{})) {
        if (!isTemporaryName(name, packageName))
            continue;
        const Descriptor taken = takeAbandoned(parent, name, true);
        if (!taken.isOpen())
            continue;
        const std::optional<QList<QByteArray>> inside = folderNames(taken.get());
        if (!inside || inside->size() > 1 ||
            (inside->size() == 1 &&
             (inside->constFirst() != documentName || !isOwnRegularFile(taken.get(), documentName))))
            continue;
        if (!inside->isEmpty() && ::unlinkat(taken.get(), documentName.constData(), 0) != 0)
            continue;
        ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
    }
}

// Every byte, on the disk.
bool writeAll(int fd, const QByteArray& bytes) {
    return writeAllTo(fd, bytes) && ::fsync(fd) == 0;
}

// Writes the document under a held temporary name in `package` and renames it over
// `documentName`, which is never followed when it is a link.
std::optional<QString> replaceDocument(int package, const QByteArray& documentName, const QByteArray& bytes) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QByteArray name = temporaryName(documentName);
        const Descriptor file(
            ::openat(package, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.isOpen()) {
            if (errno == EEXIST)
                continue;
            return systemError(QStringLiteral("Could not write the project"));
        }
        if (!hold(file.get()))
            continue;
        if (!writeAll(file.get(), bytes) ||
            ::renameat(package, name.constData(), package, documentName.constData()) != 0) {
            const QString error = systemError(QStringLiteral("Could not write the project"));
            ::unlinkat(package, name.constData(), 0);
            return error;
        }
        return std::nullopt;
    }
    return systemError(QStringLiteral("Could not write the project"));
}

// Whether the package's folder holds only a project's own files.
bool holdsOnlyOwnFiles(int package, const QByteArray& documentName) {
    const std::optional<QList<QByteArray>> names = folderNames(package);
    if (!names)
        return false;
    for (const QByteArray& name : *names) {
        if ((name != documentName && !isTemporaryName(name, documentName)) ||
            !isOwnRegularFile(package, name))
            return false;
    }
    return true;
}

// `packageName` is the package's name in `parent`, `shownName` that name for messages.
std::optional<QString> writeIntoPackage(int parent, const QByteArray& packageName, const QString& shownName,
                                        const QByteArray& documentName, const QByteArray& bytes,
                                        Existing existing) {
    // A link is followed to the folder it names: that folder is the package.
    const Descriptor package(::openat(parent, packageName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!package.isOpen()) {
        const int error = errno;
        struct stat entry {};
        const bool isLink = ::fstatat(parent, packageName.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                            S_ISLNK(entry.st_mode);
        if (isLink)
            return QStringLiteral("“%1” is a link to something that is not a folder.").arg(shownName);
        if (error == ENOTDIR)
            return QStringLiteral("“%1” is a file, not a Kestrum project. It was left as it is.")
                .arg(shownName);
        return systemError(QStringLiteral("Could not open the project"), error);
    }
    if (existing == Existing::ownFilesOnly && !holdsOnlyOwnFiles(package.get(), documentName))
        return QStringLiteral(
                   "“%1” is a folder holding files that are not part of a Kestrum project. Nothing "
                   "in it was changed; choose another name.")
            .arg(shownName);
    removeAbandonedDocuments(package.get(), documentName);
    removeAbandonedStaging(parent, packageName, documentName);
    return replaceDocument(package.get(), documentName, bytes);
}

// What making a new package came to: done, failed, or something took its place meanwhile.
struct NewPackage {
    bool placeTaken = false;
    std::optional<QString> error;
};

// Removes the staging folder this save holds.
void removeOwnStaging(int parent, const QByteArray& name, int staging, const QByteArray& documentName) {
    ::unlinkat(staging, documentName.constData(), 0);
    ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
}

NewPackage createPackage(int parent, const QByteArray& packageName, const QByteArray& documentName,
                         const QByteArray& bytes) {
    removeAbandonedStaging(parent, packageName, documentName);
    const QString failure = QStringLiteral("Could not create the project");
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QByteArray name = temporaryName(packageName);
        if (::mkdirat(parent, name.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return {false, systemError(QStringLiteral("Could not create a folder beside the project"))};
        }
        const Descriptor staging(
            ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!staging.isOpen() || !hold(staging.get()))
            continue;
        const Descriptor file(::openat(staging.get(), documentName.constData(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.isOpen() || !writeAll(file.get(), bytes)) {
            const QString error = systemError(failure);
            removeOwnStaging(parent, name, staging.get(), documentName);
            return {false, error};
        }
        // Never over something that came to the place meanwhile: that is saved into instead.
        int moved = ::renameat2(parent, name.constData(), parent, packageName.constData(), RENAME_NOREPLACE);
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
            struct stat entry {};
            if (::fstatat(parent, packageName.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0)
                errno = EEXIST;
            else
                moved = ::renameat(parent, name.constData(), parent, packageName.constData());
        }
        if (moved == 0)
            return {};
        const int error = errno;
        removeOwnStaging(parent, name, staging.get(), documentName);
        if (error == EEXIST || error == ENOTEMPTY)
            return {true, std::nullopt};
        return {false, systemError(failure, error)};
    }
    return {false, systemError(failure)};
}

} // namespace

std::optional<QString> write(const QString& packagePath, const QString& documentName, const QByteArray& bytes,
                             Existing existing) {
    // A name that is not UTF-8 keeps its bytes (QFile::encodeName would make them "?").
    const QFileInfo info(packagePath);
    const QByteArray packageName = encodeNativePath(info.fileName());
    const QByteArray document = encodeNativePath(documentName);
    if (packageName.isEmpty() || packageName == "." || packageName == "..")
        return QStringLiteral("The project location is not a folder name.");
    const Descriptor parent(
        ::open(encodeNativePath(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.isOpen())
        return systemError(QStringLiteral("Could not open the folder of the project"));

    struct stat entry {};
    if (::fstatat(parent.get(), packageName.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return systemError(QStringLiteral("Could not look at the project"));
        const NewPackage made = createPackage(parent.get(), packageName, document, bytes);
        if (!made.placeTaken)
            return made.error;
    }
    return writeIntoPackage(parent.get(), packageName, readablePath(info.fileName()), document, bytes,
                            existing);
}

} // namespace ProjectPackage
