#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <ostream>

namespace testsupport {
// A folder private to this test process (removed when it ends).
QString scratchDir();
// A folder of its own for the running test, below scratchDir(), named after the test.
QString testFolder();
// Writes `bytes` to scratchDir()/name and returns the path.
QString writeScratchFile(const QString& name, const QByteArray& bytes);
// Spins the event loop until `condition` holds or `timeoutMs` passes.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000);
// Does `work` with this process's file size limit at `bytes` (SIGXFSZ ignored), then puts both
// back: a write past it fails part-way, as on a full disk, and the limit holds even for root.
void withFileSizeLimit(qint64 bytes, const std::function<void()>& work);
} // namespace testsupport

// Readable failure messages for Qt's text types.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
    *os << '"' << bytes.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '[' << list.join(QStringLiteral("\", \"")).toStdString() << ']';
}
