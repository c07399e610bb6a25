#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace testsupport {
// A folder private to this test process (removed when it ends).
QString scratchDir();
// Writes `bytes` to scratchDir()/name and returns the path.
QString writeScratchFile(const QString& name, const QByteArray& bytes);
// Spins the event loop until `condition` holds or `timeoutMs` passes.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000);
} // namespace testsupport
