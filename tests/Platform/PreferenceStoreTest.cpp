/*
 * Seeds the preference store, spoils or replaces its file on disk, and checks both what a fresh
 * store reads back and the exact bytes left behind. The tests share one store path, so those that
 * put something odd there first clear what stands in the way. Handles are kept in inner blocks, so
 * a writer is gone before the next reader looks. The read problem is shared by all handles: it is
 * recorded while a store opens and fetched afterwards through a static call that empties it.
 */
#include "tests/support/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <functional>
#include <sys/stat.h>

TEST(PreferenceStore, ValuesKeepTheirTypesAcrossAReload) {
    seedStore({{"flag", false},
               {"count", qint64(42)},
               {"size", 12.5},
               {"text", QStringLiteral("hello")},
               {"data", QByteArray("\x00\x01raw", 5)}});

    const QJsonObject json = storedJson();
    EXPECT_TRUE(json.value("flag").isBool());
    // JSON has one kind of number, so the integer 42 also reports itself as a double here. That
    // integers and fractions stay apart is checked after the reload, where 42 must come back as
    // LongLong and 12.5 as Double.
    EXPECT_TRUE(json.value("count").isDouble());

    auto store = freshStore();
    const QVariant flag = store->value("flag");
    EXPECT_EQ(flag.typeId(), QMetaType::Bool);
    EXPECT_FALSE(flag.toBool());
    const QVariant count = store->value("count");
    EXPECT_EQ(count.typeId(), QMetaType::LongLong);
    EXPECT_EQ(count.toLongLong(), 42);
    EXPECT_EQ(store->value("size").typeId(), QMetaType::Double);
    EXPECT_EQ(store->value("size").toDouble(), 12.5);
    EXPECT_EQ(store->value("text").typeId(), QMetaType::QString);
    EXPECT_EQ(store->value("data").typeId(), QMetaType::QByteArray);
    // The explicit length of 5 is needed because the data begins with a NUL; without it the
    // expected array would end before its first byte.
    EXPECT_EQ(store->value("data").toByteArray(), QByteArray("\x00\x01raw", 5));
}

TEST(PreferenceStore, AnUnreadableFileIsKeptAsideBeforeItIsReplaced) {
    const QString path = PreferenceStore::open()->fileName();
    // QFile creates a file but not its directories, so the directory must exist before the broken
    // file can be written.
    QDir().mkpath(QFileInfo(path).path());
    {
        // The inner block closes the file, and so flushes the broken text, before a store opens
        // it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{ not json");
    }
    {
        auto store = freshStore();
        EXPECT_EQ(store->status(), QSettings::FormatError);
        store->setValue("autoRun", true);
    }
    const QStringList backups = QFileInfo(path).dir().entryList(
        {QFileInfo(path).fileName() + QStringLiteral(".unreadable-*")}, QDir::Files);
    // This must stop the test on failure, since first() below is not allowed on an empty list.
    ASSERT_EQ(backups.size(), 1);
    QFile backup(QFileInfo(path).dir().filePath(backups.first()));
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    EXPECT_EQ(backup.readAll(), QByteArray("{ not json"));
    EXPECT_TRUE(storedJson().value("autoRun").toBool());
}

TEST(PreferenceStore, APreferenceFileThatIsNoRegularFileIsMovedAsideUnread) {
    const QString path = PreferenceStore::filePath();
    EXPECT_EQ(path, PreferenceStore::open()->fileName());
    QDir().mkpath(QFileInfo(path).path());
    // A plain open of a FIFO for reading waits for a writer, and /dev/zero has no end. Either
    // would hang a store that read the path without looking at its file type first.
    const struct {
        const char* what;
        std::function<bool()> make;
    } cases[] = {
        {"FIFO", [&] { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }},
        {"link to /dev/zero", [&] { return QFile::link("/dev/zero", path); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Entries left by the previous case would make the count at the end of the loop 2 instead
        // of 1. QDir::System is needed because QDir::Files alone leaves out FIFOs and devices.
        for (const QString& old :
             QFileInfo(path).dir().entryList({"*.unreadable-*"}, QDir::System | QDir::Files))
            QFile::remove(QFileInfo(path).dir().filePath(old));
        // From the second case on, the regular file written by the previous one stands here, and
        // neither mkfifo nor link replaces an existing file.
        QFile::remove(path);
        ASSERT_TRUE(c.make());
        {
            auto store = PreferenceStore::open(); // neither blocks nor reads without end
            EXPECT_FALSE(store->contains("autoRun"));
            store->setValue("autoRun", true);
        }
        // isFile() follows links, so a link to a regular file would pass it; the second check
        // demands that the link itself is gone.
        EXPECT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
        EXPECT_TRUE(storedJson().value("autoRun").toBool());
        EXPECT_EQ(QFileInfo(path).dir().entryList({"*.unreadable-*"}, QDir::System | QDir::Files).size(), 1);
    }
}

TEST(PreferenceStore, TheFileIsByteForByteWhatAJsonDocumentOfTheWholeStoreWrites) {
    // Three 0xfb bytes encode as "+/v7", so both special characters of the base64 alphabet occur.
    // The 300,000 bytes make 100,000 such groups, or 400,000 characters.
    const QByteArray big(300'000, '\xfb');
    const QVariantMap cases[] = {
        {{"only", QByteArray("x")}},
        {{"a\"quoted\\key\n", QByteArray()},
         {"data", big},
         {"list", QVariantList{1, QByteArray("in a list"), "t"}},
         {"map", QVariantMap{{"inner", QByteArray("in a map")}, {"n", 2.5}}},
         {"zé ☃", QStringLiteral("ünï\u0001")},
         {"Capital", true}},
    };
    for (const QVariantMap& values : cases) {
        // Removing the file keeps keys of the previous case, such as "only", out of the whole-file
        // comparison.
        QFile::remove(PreferenceStore::open()->fileName());
        seedStore(values);
        QJsonObject expected;
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            // fromVariant knows nothing of the "@data" wrapper, so byte arrays are replaced by
            // hand, also those nested in the list and the map. For example, the bytes "x" become
            // {"@data": "eA=="}.
            QJsonValue value = QJsonValue::fromVariant(it.value());
            if (it.value().typeId() == QMetaType::QByteArray)
                value = QJsonObject{{"@data", QString::fromLatin1(it.value().toByteArray().toBase64())}};
            else if (it.key() == "list")
                value = QJsonArray{
                    1, QJsonObject{{"@data", QString::fromLatin1(QByteArray("in a list").toBase64())}}, "t"};
            else if (it.key() == "map")
                value = QJsonObject{
                    {"inner", QJsonObject{{"@data", QString::fromLatin1(QByteArray("in a map").toBase64())}}},
                    {"n", 2.5}};
            expected.insert(it.key(), value);
        }
        QFile file(PreferenceStore::open()->fileName());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QJsonDocument(expected).toJson(QJsonDocument::Indented)) << values.size();
        file.close();
        // The first case has no "data" key, so both sides are empty there; the second brings back
        // the big array.
        EXPECT_EQ(freshStore()->value("data").toByteArray(), values.value("data").toByteArray());
    }
}

namespace {

// The files kept aside beside the store file.
QStringList keptAside(const QString& path) {
    return QFileInfo(path).dir().entryList({QFileInfo(path).fileName() + QStringLiteral(".unreadable-*")},
                                           QDir::System | QDir::Files);
}

} // namespace

// Fault: a settings file that could not be read gave the defaults without a word; the copy kept
// aside was never named. Whatever stands in the file's place, the user is told what could not be
// read, why, and where it is kept, and the next change writes a new file beside it.
TEST(PreferenceStore, AFileThatCannotBeReadIsToldWithWhereItIsKept) {
    const QString path = PreferenceStore::filePath();
    QDir().mkpath(QFileInfo(path).path());
    // True only if every byte was taken. The file closes on return, so the store that opens next
    // sees the whole content.
    const auto writeBytes = [&](const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    const struct {
        const char* what;
        std::function<bool()> make;
        const char* reason;
    } cases[] = {
        {"cut short", [&] { return writeBytes(R"({"theme": "Dark", "autoRun": fal)"); },
         "it is not valid JSON"},
        {"2,000 NULs", [&] { return writeBytes(QByteArray(2000, '\0')); }, "it is not valid JSON"},
        {"a top-level array", [&] { return writeBytes(R"([{"theme": "Dark"}])"); },
         "it does not hold a JSON object"},
        {"a FIFO", [&] { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
         "it is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& old : keptAside(path))
            QFile::remove(QFileInfo(path).dir().filePath(old));
        QFile::remove(path);
        // Drops a problem left by an earlier read, so that the one taken below belongs to this
        // case.
        PreferenceStore::takeReadProblem();
        ASSERT_TRUE(c.make());
        QByteArray before;
        // Reading a FIFO here would block the test itself. For it, "before" stays empty and the
        // comparison of the kept bytes is skipped.
        if (QFileInfo(path).isFile()) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            before = file.readAll();
        }
        {
            auto store = freshStore(); // never blocks
            // The cut-off text holds a complete "theme" entry before the break, so this also shows
            // that nothing is salvaged from a broken file.
            EXPECT_FALSE(store->contains("theme"));
            store->setValue("autoRun", true);
        }
        const QStringList aside = keptAside(path);
        ASSERT_EQ(aside.size(), 1);
        const QString keptPath = QFileInfo(path).dir().filePath(aside.first());
        const std::optional<QString> problem = PreferenceStore::takeReadProblem();
        ASSERT_TRUE(problem);
        // Only the start is compared, because the message goes on to name the kept file, whose
        // suffix differs from run to run.
        EXPECT_TRUE(problem->startsWith("“Kestrum.json” could not be read: " + QString::fromUtf8(c.reason)))
            << problem->toStdString();
        EXPECT_TRUE(problem->contains("“" + keptPath + "”")) << problem->toStdString();
        EXPECT_EQ(PreferenceStore::takeReadProblem(), std::nullopt) << "told once";
        if (!before.isEmpty()) {
            QFile kept(keptPath);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), before);
        }
        EXPECT_TRUE(storedJson().value("autoRun").toBool());
    }
}
