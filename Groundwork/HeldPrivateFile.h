#pragma once

#include "Groundwork/FileDescriptor.h"

#include <QByteArray>
#include <QString>

// A private file (mode 0600) that its process holds, by a shared lock, for as long as the object
// lives, and removes when it goes. The lock ends with the process however it ends, so a later
// launch can tell a file still in use from one left behind by a process that was killed. The
// same rule serves every file or folder a process holds while it works (holdMade) and every
// sweep of those left behind (takeAbandoned).
class HeldPrivateFile {
public:
    explicit HeldPrivateFile(QString path);
    ~HeldPrivateFile();
    HeldPrivateFile(const HeldPrivateFile&) = delete;
    HeldPrivateFile& operator=(const HeldPrivateFile&) = delete;

    // Writes `bytes` under stagingPath (nothing may be there yet), held before anything is
    // written, and then moves the file into place. False, with `error` set, when that fails.
    bool write(const QByteArray& bytes, QString* error = nullptr);
    const QString& path() const { return m_path; }

    // Removes the regular file of this user at `path` when no process holds it. Links are
    // never followed. True when it was removed.
    static bool removeIfAbandoned(const QString& path);

    // Holds the file or folder open at `fd`, which this process has just made, by the shared
    // lock; false (errno ENOENT) when a sweep removed it before the lock was had.
    static bool holdMade(int fd);

    // Marks the file or folder open at `fd`, which this process has just made, as the program's
    // own temporary one (an extended attribute), so that a later sweep tells it from a user's
    // entry of the same name; false where the file system keeps no such mark.
    static bool markOwn(int fd);
    // Whether the entry open at `fd` carries that mark.
    static bool isMarkedOwn(int fd);

    enum class Kind { file, folder };
    // The entry `name` of the folder open at `folder` (AT_FDCWD: `name` is a path), opened for a
    // sweep when it was left behind: this user's regular file (or folder), never through a link,
    // and held by no process. It comes back locked, so nothing takes it up while it is removed;
    // not open when it may not be removed.
    static FileDescriptor takeAbandoned(int folder, const QByteArray& name, Kind kind);

private:
    // The name write() writes the file at `path` under first: the path plus ".new".
    static QString stagingPath(const QString& path);

    QString m_path;
    FileDescriptor m_file;
};
