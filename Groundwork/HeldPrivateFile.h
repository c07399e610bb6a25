#pragma once

#include <QByteArray>
#include <QString>

// A private file (mode 0600) that its process holds, by a shared lock, for as long as the object
// lives, and removes when it goes. The lock ends with the process however it ends, so a later
// launch can tell a file still in use from one left behind by a process that was killed.
class HeldPrivateFile {
public:
    explicit HeldPrivateFile(QString path);
    ~HeldPrivateFile();
    HeldPrivateFile(const HeldPrivateFile&) = delete;
    HeldPrivateFile& operator=(const HeldPrivateFile&) = delete;

    // Writes `bytes` under the path plus ".new" (nothing may be there yet), held before anything
    // is written, and then moves the file into place. False, with `error` set, when that fails.
    bool write(const QByteArray& bytes, QString* error = nullptr);

    const QString& path() const { return m_path; }

    // Removes the regular file of this user at `path` when no process holds it. Links are
    // never followed. True when it was removed.
    static bool removeIfAbandoned(const QString& path);

private:
    QString m_path;
    int m_fd = -1;
};
