#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace testsupport {

QString scratchDir() {
    const QString path = qEnvironmentVariable("KESTRUM_TEST_SCRATCH");
    QDir().mkpath(path);
    return path;
}

QString testFolder() {
    const QString path = scratchDir() + QLatin1Char('/') +
                         QString::fromUtf8(testing::UnitTest::GetInstance()->current_test_info()->name());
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
