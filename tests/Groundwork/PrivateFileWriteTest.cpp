#include "Groundwork/PrivateTempDir.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <csignal>
#include <sys/resource.h>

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
        struct rlimit saved {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 64;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        QString error;
        const bool written = writePrivateFile(path, QByteArray(size, 'x'), &error);
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
        EXPECT_FALSE(written);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(contents(path), "[\"old\"]");
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"session.json"});
    }
}
