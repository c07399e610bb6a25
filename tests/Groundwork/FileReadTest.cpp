#include "Groundwork/FileRead.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

} // namespace

TEST(FileReadTest, ReadsRegularFilesAndLinksToThem) {
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("a.json"), "{\"a\":1}");
    ASSERT_TRUE(QFile::link(path, dir.filePath(QStringLiteral("link.json"))));
    for (const QString& name : {QStringLiteral("a.json"), QStringLiteral("link.json")}) {
        QByteArray bytes;
        EXPECT_EQ(readRegularFile(dir.filePath(name), 100, bytes), std::nullopt) << name.toStdString();
        EXPECT_EQ(bytes, QByteArray("{\"a\":1}"));
    }
}

TEST(FileReadTest, RefusesWhatIsNotARegularFileWithoutBlocking) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), dir.filePath(QStringLiteral("zero.json"))));
    const QStringList paths{fifo, dir.filePath(QStringLiteral("zero.json")), dir.path()};
    for (const QString& path : paths) {
        QByteArray bytes;
        const auto failure = readRegularFile(path, 1 << 20, bytes);
        ASSERT_TRUE(failure.has_value()) << path.toStdString();
        EXPECT_EQ(failure->kind, FileReadFailure::Kind::notRegular);
        EXPECT_TRUE(failure->message.contains(QStringLiteral("is not a regular file")))
            << failure->message.toStdString();
        EXPECT_FALSE(isRegularFile(path));
    }
}

TEST(FileReadTest, MissingAndTooLargeFilesFailClearly) {
    QTemporaryDir dir;
    QByteArray bytes;
    EXPECT_EQ(readRegularFile(dir.filePath(QStringLiteral("none")), 10, bytes)->kind,
              FileReadFailure::Kind::missing);
    const QString path = writeFile(dir, QStringLiteral("big"), QByteArray(11, 'x'));
    EXPECT_EQ(readRegularFile(path, 10, bytes)->kind, FileReadFailure::Kind::tooLarge);
    EXPECT_TRUE(bytes.isEmpty());
    EXPECT_EQ(readRegularFile(path, 11, bytes), std::nullopt);
    EXPECT_EQ(bytes.size(), 11);
}

TEST(FileReadTest, InputLimitFollowsPhysicalMemory) {
    EXPECT_GT(physicalMemoryBytes(), 0);
    EXPECT_GE(inputFileLimit(), qint64(256) * 1024 * 1024);
    EXPECT_LE(inputFileLimit(), std::max(physicalMemoryBytes(), qint64(256) * 1024 * 1024));
}
