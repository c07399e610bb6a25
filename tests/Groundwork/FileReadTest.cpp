#include "Groundwork/FileRead.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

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

// The largest input is what keeps the program within half of the machine's memory, at what it
// holds for each byte of its input.
TEST(FileReadTest, InputLimitFollowsPhysicalMemory) {
    const qint64 gib = qint64(1) << 30;
    const struct {
        qint64 memory;
        qint64 limit;
    } table[] = {
        {2 * gib, 32 << 20}, {8 * gib, 128 << 20}, {16 * gib, 256 << 20}, {64 * gib, gib}, {0, 0}, {-1, 0},
    };
    for (const auto& row : table) {
        EXPECT_EQ(inputLimitFor(row.memory), row.limit) << row.memory;
        EXPECT_LE(row.limit * kMemoryPerInputByte, std::max<qint64>(0, row.memory) / 2);
    }
    EXPECT_GT(physicalMemoryBytes(), 0);
    EXPECT_EQ(inputFileLimit(), inputLimitFor(physicalMemoryBytes()));
}

// Standard input is read only until it passes the limit, whatever follows, and the refusal names
// the limit.
TEST(FileReadTest, StandardInputStopsAtTheLimit) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const int savedInput = ::dup(STDIN_FILENO);
    ASSERT_EQ(::dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
    ::close(ends[0]);
    const auto previousHandler = ::signal(SIGPIPE, SIG_IGN);
    std::atomic<qint64> written{0};
    std::thread writer([&] {
        const QByteArray chunk(1 << 16, ' ');
        while (written < (qint64(1) << 30)) {
            const ssize_t put = ::write(ends[1], chunk.constData(), size_t(chunk.size()));
            if (put <= 0)
                break;
            written += put;
        }
        ::close(ends[1]);
    });
    QByteArray bytes;
    const qint64 limit = 1'000'000;
    const auto failure = readStandardInput(limit, bytes);
    ::dup2(savedInput, STDIN_FILENO);
    ::close(savedInput);
    writer.join();
    ::signal(SIGPIPE, previousHandler);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, FileReadFailure::Kind::tooLarge);
    EXPECT_EQ(failure->message, QStringLiteral("Standard input is larger than 1.0 MB."));
    EXPECT_TRUE(bytes.isEmpty());
    // The limit, a pipe's buffer and a chunk in flight: no more was taken.
    EXPECT_LT(written.load(), limit + (qint64(4) << 20));
}

// A command line's input: a regular file is mapped, the file's bytes with zeros after them for
// the parser; what has no size to map (an empty file, a file under /proc, a FIFO, a device) is
// left to be read from its descriptor, nothing of it read ahead; a folder or a missing file is
// refused, naming the whole path.
TEST(FileReadTest, CommandInputsAreMappedOrLeftToBeRead) {
    QTemporaryDir dir;
    for (const qsizetype size : {qsizetype(10), qsizetype(4096 - 10), qsizetype(4096), qsizetype(70000)}) {
        QByteArray text(size, 'x');
        for (qsizetype i = 0; i < size; ++i)
            text[i] = char('a' + i % 26);
        const QString path = writeFile(dir, QStringLiteral("m%1").arg(size), text);
        CommandInput input;
        MappedFile mapping;
        ASSERT_EQ(input.open(path), std::nullopt);
        ASSERT_TRUE(input.map(mapping));
        ASSERT_TRUE(mapping.isMapped());
        EXPECT_EQ(mapping.bytes(), text);
        for (qsizetype i = 0; i < 64; ++i)
            ASSERT_EQ(mapping.bytes().constData()[size + i], '\0') << size;
        EXPECT_TRUE(mapping.isValidUtf8());
        EXPECT_EQ(mapping.bytes(), text);
    }

    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    std::thread writer([&fifo] {
        QFile file(fifo);
        if (file.open(QIODevice::WriteOnly))
            file.write("[1, 2]\n");
    });
    const struct {
        QString path;
        QByteArray bytes;
    } streams[] = {
        {writeFile(dir, QStringLiteral("empty"), {}), {}},
        {QStringLiteral("/proc/self/status"), "Name:"},
        {fifo, "[1, 2]\n"},
        {QStringLiteral("/dev/null"), {}},
        {QStringLiteral("/dev/zero"), QByteArray(16, '\0')},
    };
    for (const auto& c : streams) {
        SCOPED_TRACE(c.path.toStdString());
        CommandInput input;
        MappedFile mapping;
        ASSERT_EQ(input.open(c.path), std::nullopt);
        EXPECT_FALSE(input.map(mapping));
        EXPECT_FALSE(mapping.isMapped());
        // The text is still all there to be read.
        char start[16] = {};
        const ssize_t got = ::read(input.descriptor(), start, sizeof start);
        EXPECT_EQ(QByteArray(start, std::max<ssize_t>(got, 0)).left(c.bytes.size()), c.bytes);
    }
    writer.join();

    const QString none = dir.filePath(QStringLiteral("none"));
    const struct {
        QString path;
        FileReadFailure failure;
    } refused[] = {
        {none, {FileReadFailure::Kind::missing, QStringLiteral("The file \"%1\" does not exist.").arg(none)}},
        {dir.path(),
         {FileReadFailure::Kind::notRegular,
          QStringLiteral("\"%1\" is not a file, a pipe or a device that can be read.").arg(dir.path())}},
    };
    for (const auto& c : refused) {
        CommandInput input;
        EXPECT_EQ(input.open(c.path), c.failure);
    }

    CommandInput latin1Input;
    MappedFile latin1;
    ASSERT_EQ(latin1Input.open(writeFile(dir, QStringLiteral("l"), QByteArray(3 << 20, 'a') + "caf\xe9")),
              std::nullopt);
    ASSERT_TRUE(latin1Input.map(latin1));
    EXPECT_FALSE(latin1.isValidUtf8());
}

// The check reads the file in pieces: a character across a piece's end is whole, and a bad byte
// is found wherever it lies (at a piece's end, in the next piece, in the last bytes).
TEST(FileReadTest, MappedTextsUtf8CheckHoldsAcrossItsPieces) {
    QTemporaryDir dir;
    const auto isValid = [&dir](const QByteArray& text) {
        CommandInput input;
        MappedFile mapping;
        EXPECT_EQ(input.open(writeFile(dir, QStringLiteral("t"), text)), std::nullopt);
        EXPECT_TRUE(input.map(mapping));
        return mapping.isValidUtf8();
    };
    for (const QByteArray& character :
         {QByteArray("\xc3\xa9"), QByteArray("\xe2\x82\xac"), QByteArray("\xf0\x9f\x98\x80")}) {
        for (int shift = 0; shift < 4; ++shift) {
            SCOPED_TRACE(character.size() * 10 + shift);
            QByteArray text(shift, 'a');
            while (text.size() < 200'000)
                text += character;
            EXPECT_TRUE(isValid(text));
            for (const qsizetype at :
                 {qsizetype(65'535), qsizetype(65'536), qsizetype(131'071), text.size() - 1}) {
                QByteArray bad = text;
                bad[at] = '\xff';
                EXPECT_FALSE(isValid(bad)) << at;
            }
            EXPECT_FALSE(isValid(text + character.first(character.size() - 1)));
        }
    }
}
