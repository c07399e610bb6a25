#include "Groundwork/PrivateTempDir.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using testsupport::testFolder;

namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

} // namespace

// A write the disk cannot take whole (here the file size limit, which holds even for root, as a
// full disk would) fails with its reason and leaves the file it would replace as it was, however
// small the text: never an empty or cut file in its place reported as written.
TEST(PrivateFileWrite, AWriteThatCannotFinishLeavesTheOldFile) {
    const QString folder = testFolder() + "/private-write";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + "/session.json";
    ASSERT_TRUE(writePrivateFile(path, "[\"old\"]"));
    for (const qsizetype size : {qsizetype(100), qsizetype(4096), qsizetype(1) << 20}) {
        SCOPED_TRACE(size);
        QString error;
        bool written = true;
        testsupport::withFileSizeLimit(
            64, [&] { written = writePrivateFile(path, QByteArray(size, 'x'), &error); });
        EXPECT_FALSE(written);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(contents(path), "[\"old\"]");
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"session.json"});
    }
}
