/*
 * Keeps one file in step with the newest input, fixing its path at the first write and reusing it
 * until the discard.
 */
#include "Kestrum/Model/InputTempFile.h"

#include "Groundwork/PrivateTempDir.h"

#include <QFile>
#include <QFileInfo>

std::optional<QString> InputTempFile::write(const QByteArray& utf8, quint64 version) {
    std::lock_guard lock(m_lock);
    if (m_discarded || (m_version && *m_version > version))
        return std::nullopt;
    // A file that vanished from the folder is written again, even for the same version.
    if (m_path && m_version == version && QFileInfo::exists(*m_path))
        return m_path;
    if (!m_path) {
        const QString folder = privateTempDirectory();
        if (folder.isEmpty())
            return std::nullopt;
        m_path = folder + QLatin1Char('/') + m_fileName;
    }
    if (!writePrivateFile(*m_path, utf8))
        return std::nullopt;
    // Set only after the write succeeded, so a failed version is tried again.
    m_version = version;
    return m_path;
}

void InputTempFile::discard() {
    std::lock_guard lock(m_lock);
    if (m_path)
        QFile::remove(*m_path);
    m_path.reset();
    m_version.reset();
    m_discarded = true;
}
