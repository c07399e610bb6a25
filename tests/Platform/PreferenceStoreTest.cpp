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
    EXPECT_EQ(store->value("data").toByteArray(), QByteArray("\x00\x01raw", 5));
}

TEST(PreferenceStore, AnUnreadableFileIsKeptAsideBeforeItIsReplaced) {
    const QString path = PreferenceStore::open()->fileName();
    QDir().mkpath(QFileInfo(path).path());
    {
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
    const struct {
        const char* what;
        std::function<bool()> make;
    } cases[] = {
        {"FIFO", [&] { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }},
        {"link to /dev/zero", [&] { return QFile::link("/dev/zero", path); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& old :
             QFileInfo(path).dir().entryList({"*.unreadable-*"}, QDir::System | QDir::Files))
            QFile::remove(QFileInfo(path).dir().filePath(old));
        QFile::remove(path);
        ASSERT_TRUE(c.make());
        {
            auto store = PreferenceStore::open(); // neither blocks nor reads without end
            EXPECT_FALSE(store->contains("autoRun"));
            store->setValue("autoRun", true);
        }
        EXPECT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
        EXPECT_TRUE(storedJson().value("autoRun").toBool());
        EXPECT_EQ(QFileInfo(path).dir().entryList({"*.unreadable-*"}, QDir::System | QDir::Files).size(), 1);
    }
}

TEST(PreferenceStore, TheFileIsByteForByteWhatAJsonDocumentOfTheWholeStoreWrites) {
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
        QFile::remove(PreferenceStore::open()->fileName());
        seedStore(values);
        QJsonObject expected;
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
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
        EXPECT_EQ(freshStore()->value("data").toByteArray(), values.value("data").toByteArray());
    }
}
