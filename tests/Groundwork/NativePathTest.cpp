#include "Groundwork/NativePath.h"
#include "Groundwork/FileRead.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A file name's bytes survive the path the program carries, whether or not they are UTF-8, and
// are shown with U+FFFD where they are not.
TEST(NativePathTest, BytesSurviveAndShowReadably) {
    const QString replacement(QChar::ReplacementCharacter);
    const struct {
        QByteArray bytes;
        QString readable;
    } cases[] = {
        {"/tmp/plain.json", "/tmp/plain.json"},
        {"/tmp/\xc3\xbc.json", QStringLiteral("/tmp/\u00fc.json")},
        {"/tmp/\xf0\x9f\x98\x80.json", QStringLiteral("/tmp/\U0001F600.json")},
        {"/tmp/\xef\xbf\xbd.json", "/tmp/" + replacement + ".json"},
        {"/tmp/small\xff.json", "/tmp/small" + replacement + ".json"},
        {"/tmp/caf\xe9-\xc3\xa9.json", "/tmp/caf" + replacement + QStringLiteral("-\u00e9.json")},
        // A cut character, an overlong form and an encoded surrogate are bytes of their own.
        {"/tmp/\xe2\x82", "/tmp/" + replacement + replacement},
        {"/tmp/\xc0\xaf", "/tmp/" + replacement + replacement},
        {"/tmp/\xed\xb3\xbf", "/tmp/" + replacement + replacement + replacement},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        const QString path = decodeNativePath(c.bytes);
        EXPECT_EQ(encodeNativePath(path), c.bytes);
        EXPECT_EQ(readablePath(path), c.readable);
        // Through a file URL as a drop or a panel hands it over, and as the program builds it.
        EXPECT_EQ(localPathOfUrl(QUrl::fromEncoded("file://" + c.bytes.toPercentEncoding("/"))), path);
        EXPECT_EQ(QUrl::fromLocalFile(path).toLocalFile(), path);
        // Stored as text and read back; a UTF-8 name is stored as before.
        const QUrl url = QUrl::fromLocalFile(path);
        EXPECT_EQ(urlKeepingNameBytes(QUrl(storedUrlText(url))), url);
        if (c.readable == path) {
            EXPECT_EQ(storedUrlText(url), url.toString(QUrl::FullyEncoded));
        }
    }
    EXPECT_EQ(storedUrlText(QUrl::fromLocalFile(decodeNativePath("/tmp/small\xff.json"))),
              "file:///tmp/small%FF.json");
    EXPECT_EQ(storedUrlText(QUrl("https://example.com/a%FF")), "https://example.com/a%FF");
}

// The one file reader opens a name that is not UTF-8 by its bytes and names it readably.
TEST(NativePathTest, FilesAreReadByTheirBytes) {
    const QByteArray folder = encodeNativePath(testsupport::testFolder());
    const QByteArray name = folder + "/small\xff.json";
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "[1]", 3), 3);
    ::close(fd);

    const QString path = decodeNativePath(name);
    EXPECT_TRUE(nativePathExists(path));
    EXPECT_TRUE(isRegularFile(path));
    QByteArray bytes;
    EXPECT_EQ(readRegularFile(path, 100, bytes), std::nullopt);
    EXPECT_EQ(bytes, "[1]");
    CommandInput input;
    MappedFile mapping;
    EXPECT_EQ(input.open(path), std::nullopt);
    EXPECT_TRUE(input.map(mapping));
    EXPECT_EQ(mapping.bytes(), "[1]");

    // A name relative to the working folder is made absolute with its bytes.
    const QString here = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(testsupport::testFolder()));
    EXPECT_EQ(absoluteNativePath(decodeNativePath("./sub/../small\xff.json")), path);
    EXPECT_EQ(absoluteNativePath(path), path);
    QDir::setCurrent(here);

    const QString missing = decodeNativePath(folder + "/gone\xfe.json");
    EXPECT_FALSE(nativePathExists(missing));
    const std::optional<FileReadFailure> failure = readRegularFile(missing, 100, bytes);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, QStringLiteral("The file \"gone\uFFFD.json\" does not exist."));
}

// One file or folder is the same however its path is spelled: through a link to it, a linked
// parent folder, "..", a trailing slash, a second hard link, a name that is not UTF-8; two
// places not there yet are the same when their resolved paths are.
TEST(NativePathTest, OneFileIsTheSameHoweverItsPathIsSpelled) {
    const QString folder = testsupport::testFolder();
    ASSERT_TRUE(QDir().mkpath(folder + "/A.Kestrum"));
    ASSERT_TRUE(QDir().mkpath(folder + "/B.Kestrum"));
    ASSERT_TRUE(QDir().mkpath(folder + "/sub"));
    ASSERT_TRUE(QFile::link(folder + "/A.Kestrum", folder + "/Alink.Kestrum"));
    ASSERT_TRUE(QFile::link(folder, folder + "/sub/up"));
    ASSERT_TRUE(QFile::link("A.Kestrum", folder + "/relative.Kestrum"));
    const QByteArray odd = encodeNativePath(folder) + "/p\xff.Kestrum";
    ASSERT_EQ(::mkdir(odd.constData(), 0700), 0);
    ASSERT_EQ(::symlink(odd.constData(), (encodeNativePath(folder) + "/oddlink").constData()), 0);
    const QString file = testsupport::writeScratchFile("same-file.json", "[1]");
    ASSERT_EQ(::link(encodeNativePath(file).constData(), encodeNativePath(file + ".hard").constData()), 0);

    const struct {
        QString a;
        QString b;
        bool same;
    } cases[] = {
        {folder + "/A.Kestrum", folder + "/A.Kestrum", true},
        {folder + "/A.Kestrum", folder + "/Alink.Kestrum", true},
        {folder + "/A.Kestrum", folder + "/relative.Kestrum", true},
        {folder + "/A.Kestrum", folder + "/sub/up/A.Kestrum", true},
        {folder + "/A.Kestrum", folder + "/sub/up/Alink.Kestrum/", true},
        {folder + "/A.Kestrum", folder + "/sub/../A.Kestrum", true},
        {decodeNativePath(odd), folder + "/oddlink", true},
        {file, file + ".hard", true},
        {folder + "/A.Kestrum", folder + "/B.Kestrum", false},
        {folder + "/A.Kestrum", decodeNativePath(odd), false},
        {folder + "/new.Kestrum", folder + "/sub/up/new.Kestrum", true},
        {folder + "/new.Kestrum", folder + "/sub/up/sub/../new.Kestrum", true},
        {folder + "/new.Kestrum", folder + "/other.Kestrum", false},
        {folder + "/A.Kestrum", folder + "/new.Kestrum", false},
        {folder + "/gone/deeper/new.Kestrum", folder + "/sub/up/gone/deeper/new.Kestrum", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((readablePath(c.a) + " | " + readablePath(c.b)).toStdString());
        EXPECT_EQ(isSameFile(c.a, c.b), c.same);
        EXPECT_EQ(isSameFile(c.b, c.a), c.same);
    }
}
