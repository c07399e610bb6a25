#include "Kestrum/Model/ProjectPackage.h"

#include "Groundwork/FileDescriptor.h"
#include "Groundwork/HeldPrivateFile.h"
#include "Groundwork/NativePath.h"

#include <QFileInfo>
#include <QList>
#include <QRandomGenerator>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ProjectPackage {

namespace {

// The mark of our temporary names, followed by six letters or digits.
constexpr char kSavingMark[] = ".saving-";
constexpr int kRandomLength = 6;
// Tries at a fresh temporary name when another process took it, or a sweep removed it first.
constexpr int kNameAttempts = 8;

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

bool isOwnRegularFile(int folder, const QByteArray& name) {
    struct stat info {};
    return ::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
           info.st_uid == ::getuid();
}

// Whether the entry `name` of `folder` (never through a link) carries the mark of the
// program's own temporary entries.
bool isMarkedEntry(int folder, const QByteArray& name) {
    const FileDescriptor entry(
        ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return entry.isOpen() && HeldPrivateFile::isMarkedOwn(entry.get());
}

// Removes the temporary files inside the package that a killed save left behind: only those
// marked as made by a save, never a user's file that merely has such a name.
void removeAbandonedDocuments(int package, const QByteArray& documentName) {
    const std::optional<QList<QByteArray>> names = folderNames(package);
    for (const QByteArray& name : names.value_or(QList<QByteArray>{})) {
        if (!isTemporaryName(name, documentName))
            continue;
        const FileDescriptor taken =
            HeldPrivateFile::takeAbandoned(package, name, HeldPrivateFile::Kind::file);
        if (taken.isOpen() && HeldPrivateFile::isMarkedOwn(taken.get()))
            ::unlinkat(package, name.constData(), 0);
    }
}

// Removes the staging folders beside the package that a killed save left behind: those marked as
// made by a save and holding nothing, or nothing but the document that save had written.
void removeAbandonedStaging(int parent, const QByteArray& packageName, const QByteArray& documentName) {
    const std::optional<QList<QByteArray>> names = folderNames(parent);
    for (const QByteArray& name : names.value_or(QList<QByteArray>{})) {
        if (!isTemporaryName(name, packageName))
            continue;
        const FileDescriptor taken =
            HeldPrivateFile::takeAbandoned(parent, name, HeldPrivateFile::Kind::folder);
        if (!taken.isOpen() || !HeldPrivateFile::isMarkedOwn(taken.get()))
            continue;
        const std::optional<QList<QByteArray>> inside = folderNames(taken.get());
        if (!inside || inside->size() > 1 ||
            (inside->size() == 1 &&
             (inside->constFirst() != documentName || !isOwnRegularFile(taken.get(), documentName) ||
              !isMarkedEntry(taken.get(), documentName))))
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

// The names in the folder open at `folder`, on the disk: a rename is lasting only once the folder
// that holds the new name is. A file system that cannot sync a folder (EINVAL) has nothing to sync.
bool syncFolder(int folder) {
    return ::fsync(folder) == 0 || errno == EINVAL;
}

// Writes the document under a held temporary name in `package` and renames it over
// `documentName`, which is never followed when it is a link.
std::optional<QString> replaceDocument(int package, const QByteArray& documentName, const QByteArray& bytes,
                                       const ReplaceCheck& mayReplace, bool* replaced) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QByteArray name = temporaryName(documentName);
        const FileDescriptor file(
            ::openat(package, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.isOpen()) {
            if (errno == EEXIST)
                continue;
            return systemErrorText(QStringLiteral("Could not write the project"));
        }
        if (!HeldPrivateFile::holdMade(file.get()))
            continue;
        // Where the file system keeps no mark, a killed save's file stays rather than risk a user's.
        HeldPrivateFile::markOwn(file.get());
        if (!writeAll(file.get(), bytes)) {
            const QString error = systemErrorText(QStringLiteral("Could not write the project"));
            ::unlinkat(package, name.constData(), 0);
            return error;
        }
        // Writing took its time: what is there is looked at again just before it is replaced.
        if (mayReplace)
            if (std::optional<QString> kept = mayReplace(package)) {
                ::unlinkat(package, name.constData(), 0);
                return kept;
            }
        if (::renameat(package, name.constData(), package, documentName.constData()) != 0) {
            const QString error = systemErrorText(QStringLiteral("Could not write the project"));
            ::unlinkat(package, name.constData(), 0);
            return error;
        }
        if (replaced)
            *replaced = true;
        if (!syncFolder(package))
            return systemErrorText(QStringLiteral("Could not write the project"));
        return std::nullopt;
    }
    return systemErrorText(QStringLiteral("Could not write the project"));
}

// Whether the package's folder holds only a project's own files.
bool holdsOnlyOwnFiles(int package, const QByteArray& documentName) {
    const std::optional<QList<QByteArray>> names = folderNames(package);
    if (!names)
        return false;
    for (const QByteArray& name : *names) {
        const bool isOwnTemporary = isTemporaryName(name, documentName) && isMarkedEntry(package, name);
        if ((name != documentName && !isOwnTemporary) || !isOwnRegularFile(package, name))
            return false;
    }
    return true;
}

// Why the document cannot be replaced in the package open at `package` (the folder takes no new
// file, or the document is marked unchangeable), as the write would fail; asked before anything
// is written or asked, also of a user the permission bits do not stop (root).
std::optional<QString> unwritableReason(int package, const QString& shownName,
                                        const QByteArray& documentName) {
    const QString what = QStringLiteral("“%1” cannot be written").arg(shownName);
    if (::faccessat(package, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return systemErrorText(what);
    const FileDescriptor document(
        ::openat(package, documentName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    int flags = 0;
    if (document.isOpen() && ::ioctl(document.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
        (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0)
        return systemErrorText(what, EPERM);
    return std::nullopt;
}

// Opens the package at `packageName` in `parent` (a link is followed to the folder it names:
// that folder is the package) and checks it against what the save accepts there; on a refusal
// the reason, `shownName` naming the package.
std::optional<QString> openAcceptedPackage(int parent, const QByteArray& packageName,
                                           const QString& shownName, const QByteArray& documentName,
                                           Existing existing, FileDescriptor& package) {
    package = FileDescriptor(::openat(parent, packageName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
        return systemErrorText(QStringLiteral("Could not open the project"), error);
    }
    if (const std::optional<QString> locked = unwritableReason(package.get(), shownName, documentName))
        return locked;
    if (existing == Existing::ownFilesOnly && !holdsOnlyOwnFiles(package.get(), documentName))
        return QStringLiteral(
                   "“%1” is a folder holding files that are not part of a Kestrum project. Nothing "
                   "in it was changed; choose another name.")
            .arg(shownName);
    return std::nullopt;
}

std::optional<QString> writeIntoPackage(int parent, const QByteArray& packageName, const QString& shownName,
                                        const QByteArray& documentName, const QByteArray& bytes,
                                        Existing existing, const ReplaceCheck& mayReplace, bool* replaced) {
    FileDescriptor package;
    if (std::optional<QString> refused =
            openAcceptedPackage(parent, packageName, shownName, documentName, existing, package))
        return refused;
    removeAbandonedDocuments(package.get(), documentName);
    removeAbandonedStaging(parent, packageName, documentName);
    return replaceDocument(package.get(), documentName, bytes, mayReplace, replaced);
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
                         const QByteArray& bytes, const ReplaceCheck& mayReplace, bool* replaced) {
    removeAbandonedStaging(parent, packageName, documentName);
    const QString failure = QStringLiteral("Could not create the project");
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QByteArray name = temporaryName(packageName);
        if (::mkdirat(parent, name.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return {false, systemErrorText(QStringLiteral("Could not create a folder beside the project"))};
        }
        const FileDescriptor staging(
            ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!staging.isOpen() || !HeldPrivateFile::holdMade(staging.get()))
            continue;
        HeldPrivateFile::markOwn(staging.get());
        const FileDescriptor file(::openat(staging.get(), documentName.constData(),
                                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.isOpen())
            HeldPrivateFile::markOwn(file.get());
        if (!file.isOpen() || !writeAll(file.get(), bytes) || !syncFolder(staging.get())) {
            const QString error = systemErrorText(failure);
            removeOwnStaging(parent, name, staging.get(), documentName);
            return {false, error};
        }
        if (mayReplace)
            if (std::optional<QString> kept = mayReplace(-1)) {
                removeOwnStaging(parent, name, staging.get(), documentName);
                return {false, kept};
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
        if (moved == 0) {
            if (replaced)
                *replaced = true;
            if (!syncFolder(parent))
                return {false, systemErrorText(failure)};
            return {};
        }
        const int error = errno;
        removeOwnStaging(parent, name, staging.get(), documentName);
        if (error == EEXIST || error == ENOTEMPTY)
            return {true, std::nullopt};
        return {false, systemErrorText(failure, error)};
    }
    return {false, systemErrorText(failure)};
}

} // namespace

namespace {

// The package's place: its name, that name to show and its parent folder, opened.
struct Place {
    QByteArray packageName;
    QString shownName;
    FileDescriptor parent;
    std::optional<QString> error;
};

Place openPlace(const QString& packagePath) {
    // A name that is not UTF-8 keeps its bytes (QFile::encodeName would make them "?").
    const QFileInfo info(packagePath);
    Place place;
    place.packageName = encodeNativePath(info.fileName());
    place.shownName = readablePath(info.fileName());
    if (place.packageName.isEmpty() || place.packageName == "." || place.packageName == "..") {
        place.error = QStringLiteral("The project location is not a folder name.");
        return place;
    }
    place.parent = FileDescriptor(
        ::open(encodeNativePath(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!place.parent.isOpen())
        place.error = systemErrorText(QStringLiteral("Could not open the folder of the project"));
    return place;
}

} // namespace

std::optional<QString> write(const QString& packagePath, const QString& documentName, const QByteArray& bytes,
                             Existing existing, const ReplaceCheck& mayReplace, bool* replaced) {
    const Place place = openPlace(packagePath);
    if (place.error)
        return place.error;
    const QByteArray document = encodeNativePath(documentName);
    struct stat entry {};
    if (::fstatat(place.parent.get(), place.packageName.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return systemErrorText(QStringLiteral("Could not look at the project"));
        const NewPackage made =
            createPackage(place.parent.get(), place.packageName, document, bytes, mayReplace, replaced);
        if (!made.placeTaken)
            return made.error;
    }
    return writeIntoPackage(place.parent.get(), place.packageName, place.shownName, document, bytes, existing,
                            mayReplace, replaced);
}

std::optional<QString> refusal(const QString& packagePath, const QString& documentName, Existing existing) {
    const Place place = openPlace(packagePath);
    if (place.error)
        return place.error;
    struct stat entry {};
    if (::fstatat(place.parent.get(), place.packageName.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return systemErrorText(QStringLiteral("Could not look at the project"));
        // A new package is made in its folder.
        if (::faccessat(place.parent.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
            return systemErrorText(QStringLiteral("“%1” cannot be created there").arg(place.shownName));
        return std::nullopt;
    }
    FileDescriptor package;
    return openAcceptedPackage(place.parent.get(), place.packageName, place.shownName,
                               encodeNativePath(documentName), existing, package);
}

} // namespace ProjectPackage
