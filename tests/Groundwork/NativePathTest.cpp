#include "Groundwork/NativePath.h"
#include "Groundwork/FileRead.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QUrl>

#include <fcntl.h>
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
