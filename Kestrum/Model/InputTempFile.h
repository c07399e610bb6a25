#pragma once

#include <QByteArray>
#include <QString>

#include <mutex>
#include <optional>

// A window's temporary input file for the subprocess engine, shared with the runs that use it
// so that a run still going after its window closed never touches the window's model. Any
// thread; one lock guards the path and the version it holds.
class InputTempFile {
public:
    explicit InputTempFile(QString fileName) : m_fileName(std::move(fileName)) {}

    const QString& fileName() const { return m_fileName; }

    // The file holding `utf8` of input `version`, written only when it does not hold that
    // version yet. Nothing when the write fails, when a newer version was already written (a
    // superseded run must not put old text under newer runs), or after discard().
    std::optional<QString> write(const QByteArray& utf8, quint64 version);
    // Removes the file; later writes fail.
    void discard();

private:
    const QString m_fileName;
    std::mutex m_lock;
    std::optional<QString> m_path;
    std::optional<quint64> m_version;
    bool m_discarded = false;
};
