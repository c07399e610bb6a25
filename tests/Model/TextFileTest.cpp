/*
 * Exercises readTextFile and writeTextFile on real files in the scratch folder. Reads run through
 * a table in which a null errorPart marks success; writes are read back with contents(), so the
 * check does not lean on the reader under test. A failed save must leave the old bytes in place.
 */
#include "Kestrum/Model/TextFile.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

// An unreadable file gives a marker and not empty bytes, so it cannot pass for a file that is
// really empty.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

TEST(TextFileTest, ReadsStrictUtf8AndRefusesEverythingElse) {
    QDir().mkpath(testsupport::scratchDir() + "/folder.json");
    const struct {
        const char* name;
        QByteArray bytes; // empty: the path is not written
        QByteArray utf8;  // expected on success
        const char* errorPart;
    } cases[] = {
        {"plain.json", "{\"a\":\"é\"}", "{\"a\":\"é\"}", nullptr},
        {"bom.json", "\xEF\xBB\xBF[1]", "[1]", nullptr},
        {"latin1.json", "{\"a\":\"\xE9\"}", {}, "isn't UTF-8 text"},
        {"truncated.json", "[\"\xE2\x82\"]", {}, "isn't UTF-8 text"},
        {"missing.json", {}, {}, "does not exist"},
        {"folder.json", {}, {}, "is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.bytes.isEmpty() ? testsupport::scratchDir() + "/" + c.name
                                               : testsupport::writeScratchFile(c.name, c.bytes);
        // The limit is 1 MiB, far above these cases, so size cannot be what refuses them.
        const TextFileRead read = readTextFile(path, 1 << 20);
        if (!c.errorPart) {
            EXPECT_FALSE(read.error.has_value());
            EXPECT_EQ(read.utf8, c.utf8);
            continue;
        }
        ASSERT_TRUE(read.error.has_value());
        EXPECT_TRUE(read.error->contains(c.name)) << read.error->toStdString();
        EXPECT_TRUE(read.error->contains(c.errorPart)) << read.error->toStdString();
        EXPECT_TRUE(read.utf8.isEmpty());
    }
    // Spaces are valid UTF-8, so only the limit of 1000 can refuse these 2000 bytes.
    const QString big = testsupport::writeScratchFile("big.json", QByteArray(2000, ' '));
    EXPECT_TRUE(readTextFile(big, 1000).error.has_value());
}

TEST(TextFileTest, WritesWholeFilesOrLeavesTheOldOne) {
    // The old text is the longer one, so a tail left behind the new end would show up.
    const QString path = testsupport::writeScratchFile("saved.txt", "the old contents, longer than the new");
    EXPECT_EQ(writeTextFile(path, "  new é  "), std::nullopt);
    EXPECT_EQ(contents(path), "  new é  ");

    const std::optional<QString> error =
        writeTextFile(testsupport::scratchDir() + "/no/such/folder/x.jq", ".");
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->contains("x.jq"));

    // A write that fails half-way (here the file size limit, which holds even for root) leaves the
    // old file as it was.
    std::optional<QString> tooLong;
    testsupport::withFileSizeLimit(64, [&] { tooLong = writeTextFile(path, QString(4096, u'x')); });
    EXPECT_TRUE(tooLong.has_value());
    EXPECT_EQ(contents(path), "  new é  ");
    // The pattern also matches hidden or suffixed names that begin with "saved.txt", so a single
    // entry means the failed write left no such temporary file behind.
    EXPECT_EQ(QDir(testsupport::scratchDir()).entryList({"saved.txt*"}, QDir::Files | QDir::Hidden),
              QStringList{"saved.txt"});
}
