#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace testsupport {

QString scratchDir() {
    const QString path = qEnvironmentVariable("KESTRUM_TEST_SCRATCH");
    QDir().mkpath(path);
    return path;
}

QString writeScratchFile(const QString& name, const QByteArray& bytes) {
    const QString path = scratchDir() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("could not write %s", qPrintable(path));
    return path;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    return QTest::qWaitFor(condition, timeoutMs);
}

} // namespace testsupport
