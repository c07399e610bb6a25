#pragma once

#include "Groundwork/FileDescriptor.h"

#include <QString>

#include <optional>

// A lock file that one process at a time holds, by an exclusive lock on the open file (flock), for
// as long as the object lives: the lock ends with the process however it ends. Whether a process
// holds it is told by that lock alone, never by what the file holds, so a file left empty or
// damaged by a crash or a full disk is simply taken over; a folder, a link or anything else that
// is not a regular file in its place is first set aside (renamed, never followed). The holder
// writes its process id, name and host into the file, for people reading it.
class ExclusiveLockFile {
public:
    enum class Outcome { locked, heldByAnother, failed };

    explicit ExclusiveLockFile(QString path);
    // The file stays when its lock ends: a launch that opened it a moment before must find the
    // file it then locks still at the path.
    ~ExclusiveLockFile() = default;
    ExclusiveLockFile(const ExclusiveLockFile&) = delete;
    ExclusiveLockFile& operator=(const ExclusiveLockFile&) = delete;

    // Takes the lock without waiting. `error` gets why it could not be had when it failed.
    Outcome tryLock(QString* error = nullptr);
    bool isLocked() const { return m_file.isOpen(); }
    const QString& path() const { return m_path; }

    // Whether a live process holds the lock at `path` (a probe that takes a shared lock for a
    // moment, so a launch taking the lock at that very moment is told it is held and tries again).
    static bool isHeld(const QString& path);
    // The process that holds the lock at `path`, as the system's table of locks names it; nothing
    // when none holds it or the system does not say (a holder on another machine).
    static std::optional<qint64> holder(const QString& path);

private:
    QString m_path;
    FileDescriptor m_file;
};
