/*
 * Exercises the store of named filters through its public calls and, beside them, through the
 * bytes it leaves in preferences. Tests act on one store, then open a second one over the same
 * preferences, so an expectation on the second proves that a change was saved and not merely held
 * in memory. Some tests seed the stored value, or write the preference file directly, before the
 * store is built, because reading and setting aside bad data happen at load. The sort order and
 * the encoder are checked on hand-made lists, with no store involved.
 */
#include "Kestrum/Model/SnippetsStore.h"
#include "tests/support/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTimeZone>

#include <algorithm>

namespace {

// The expected results of add and rename, which return the refusal text, or nullopt when the name
// is accepted.
const QString kEmpty = QStringLiteral("Name can't be empty.");
const QString kTaken = QStringLiteral("A snippet with that name already exists.");

// Builds a new store over newly opened preferences, so it sees saved data only. Anything seeded
// must be in place before this call.
std::unique_ptr<SnippetsStore> reloadedStore() {
    return std::make_unique<SnippetsStore>(freshStore());
}

// Reads the saved list without going through the store's decoder. A missing value or one that does
// not parse also gives an empty array.
QJsonArray storedSnippets(const QString& key = QStringLiteral("snippets")) {
    return QJsonDocument::fromJson(freshStore()->value(key).toByteArray()).array();
}

// The extra text goes in verbatim right after the creation time, so it must begin with a comma to
// keep the element valid JSON.
QString element(const char* id, const char* name, const char* extra = "") {
    return QStringLiteral(R"({"id":"%1","name":"%2","filter":".","createdAt":10%3})").arg(id, name, extra);
}

// Times on one fixed day in UTC, so comparisons do not depend on the machine's time zone.
QDateTime at(int hour, int minute = 0) {
    return QDateTime(QDate(2024, 5, 1), QTime(hour, minute), QTimeZone::utc());
}

} // namespace

TEST(SnippetsStore, NamesAreTrimmedAndMustBeUniqueAndNotEmpty) {
    auto store = reloadedStore();
    // Only the name is trimmed; the filter keeps its outer spaces.
    EXPECT_EQ(store->add("  word \n", " .a | .b "), std::nullopt);
    EXPECT_EQ(store->snippets().first().name, "word");
    EXPECT_EQ(store->snippets().first().filter, " .a | .b ");
    EXPECT_EQ(store->add("word", "."), kTaken);
    // Names differing only in case are distinct, and an empty filter is accepted although an empty
    // name is not.
    EXPECT_EQ(store->add("Word", ""), std::nullopt);
    EXPECT_EQ(store->add(QString::fromUtf8("caf\u00e9"), "."), std::nullopt);
    // The first spelling uses one precomposed character, this one an e followed by a combining
    // accent. They are different code units, so a plain string comparison would let both in.
    EXPECT_EQ(store->add(QString::fromUtf8("cafe\u0301"), "."), kTaken) << "canonically equivalent names";
    for (const char* blank : {"", "   ", "\t\n "}) {
        EXPECT_EQ(store->add(blank, "."), kEmpty);
        EXPECT_EQ(store->rename(store->snippets().first().id, blank), kEmpty);
    }
    // word, Word and the first café spelling remain; the refused calls added nothing.
    EXPECT_EQ(store->snippets().size(), 3);
    EXPECT_EQ(store->snippets().at(1).filter, "");
}

TEST(SnippetsStore, RenameKeepsEverythingElseAndRefusesATakenName) {
    auto store = reloadedStore();
    store->add("one", ".a");
    store->add("two", ".b");
    // A copy taken before the rename, so the later comparisons are against the original values.
    const Snippet one = store->snippets().at(0);

    // After trimming this is the snippet's own name, so the uniqueness test must leave out the
    // snippet being renamed.
    EXPECT_EQ(store->rename(one.id, " one "), std::nullopt);
    EXPECT_EQ(store->rename(one.id, "two"), kTaken);
    EXPECT_EQ(store->rename(QUuid::createUuid(), "two"), kTaken) << "the name is tested before the id";
    // An unknown id with a free name reports no error and changes nothing.
    EXPECT_EQ(store->rename(QUuid::createUuid(), "three"), std::nullopt);
    EXPECT_EQ(store->rename(one.id, "first"), std::nullopt);

    const Snippet renamed = reloadedStore()->snippets().at(0);
    EXPECT_EQ(renamed.name, "first");
    EXPECT_EQ(renamed.filter, one.filter);
    EXPECT_EQ(renamed.createdAt, one.createdAt);
    EXPECT_EQ(renamed.id, one.id);
    EXPECT_EQ(reloadedStore()->snippets().at(1).name, "two");
}

TEST(SnippetsStore, DeleteAndMarkUsedSaveAndKeepTheStoredOrder) {
    auto store = reloadedStore();
    store->add("a", ".a");
    store->add("b", ".b");
    store->add("c", ".c");
    // Connected after the three adds, so their signals are not counted.
    QSignalSpy changed(store.get(), &SnippetsStore::snippetsChanged);

    store->markUsed(store->snippets().at(1).id);
    // An unknown id must not emit: the count stays at the one signal from the call above.
    store->markUsed(QUuid::createUuid());
    EXPECT_EQ(changed.count(), 1);
    // Sorting works on a copy. The store itself keeps the order of adding, so b is first when
    // shown but still at index 1 in the store.
    QList<Snippet> shown = store->snippets();
    std::stable_sort(shown.begin(), shown.end(), snippetRecencyOrder);
    EXPECT_EQ(shown.first().name, "b");
    EXPECT_EQ(store->snippets().at(1).name, "b");

    // Removes a, leaving b, which has been used, at index 0 and c, which has not, at index 1.
    store->deleteSnippet(store->snippets().at(0).id);
    const QByteArray before = freshStore()->value("snippets").toByteArray();
    store->deleteSnippet(QUuid::createUuid());
    EXPECT_EQ(freshStore()->value("snippets").toByteArray(), before);

    const auto reloaded = reloadedStore();
    ASSERT_EQ(reloaded->snippets().size(), 2);
    EXPECT_EQ(reloaded->snippets(), store->snippets());
    EXPECT_TRUE(reloaded->snippets().at(0).lastUsedAt);
    EXPECT_FALSE(reloaded->snippets().at(1).lastUsedAt);
}

TEST(SnippetsStore, TheStoredFormIsACompactArrayWithUpperCaseIds) {
    auto store = reloadedStore();
    store->add("x", ".x");
    const QJsonArray array = storedSnippets();
    ASSERT_EQ(array.size(), 1);
    const QJsonObject object = array.first().toObject();
    // QUuid writes lower-case hex digits, hence the conversion before comparing.
    EXPECT_EQ(object.value("id").toString(),
              store->snippets().first().id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_TRUE(object.value("createdAt").isDouble());
    // 700 million seconds after the start of 2001 falls in March 2023, so the test expects a clock
    // later than that.
    EXPECT_GT(object.value("createdAt").toDouble(), 700'000'000) << "seconds since 2001";
    EXPECT_FALSE(object.contains("lastUsedAt"));
    EXPECT_EQ(freshStore()->value("snippets").typeId(), QMetaType::QByteArray);
}

TEST(SnippetsStore, ElementsWithoutALastUseLoadAsNeverUsed) {
    // One id in upper case and one in lower case: reading accepts both, though saving writes upper
    // case.
    const QString ids[] = {"0F8FAD5B-D9CB-469F-A165-70867728950E", "7c9e6679-7425-40de-944b-e07fc1f90ae7"};
    // The second element carries a null last use and a member the store does not know; neither
    // makes it unreadable.
    const QString stored = "[" + element(qPrintable(ids[0]), "a") + "," +
                           element(qPrintable(ids[1]), "b", R"(,"lastUsedAt":null,"other":1)") + "]";
    seedStore({{"snippets", stored.toUtf8()}});
    auto store = reloadedStore();
    ASSERT_EQ(store->snippets().size(), 2);
    EXPECT_EQ(store->snippets().at(1).id, QUuid::fromString(ids[1]));
    EXPECT_FALSE(store->snippets().at(1).lastUsedAt);
    // The stored 10 is ten seconds after midnight UTC on 1 January 2001.
    EXPECT_EQ(store->snippets().at(0).createdAt,
              QDateTime(QDate(2001, 1, 1), QTime(0, 0, 10), QTimeZone::utc()));
    // Marking the first snippet rewrites the whole list, so the second one's null last use is
    // saved as an absent member.
    store->markUsed(QUuid::fromString(ids[0]));
    EXPECT_FALSE(storedSnippets().at(1).toObject().contains("lastUsedAt"));
    EXPECT_TRUE(freshStore()->childKeys().filter("Unreadable").isEmpty()) << "nothing to keep aside";
}

TEST(SnippetsStore, ACorruptElementCostsOnlyItselfAndTheStoredValueIsKeptAside) {
    // One good element, then three that fail differently: no name, an id that is no UUID, and a
    // last use that is text instead of a number.
    const QByteArray stored =
        ("[" + element("0F8FAD5B-D9CB-469F-A165-70867728950E", "kept") + "," +
         R"({"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","filter":".","createdAt":1})" + "," +
         element("not-a-uuid", "bad id") + "," +
         element("1B4E28BA-2FA1-11D2-883F-0016D3CCA427", "bad time", R"(,"lastUsedAt":"x")") + "]")
            .toUtf8();
    seedStore({{"snippets", stored}});
    auto store = reloadedStore();
    ASSERT_EQ(store->snippets().size(), 1);
    EXPECT_EQ(store->snippets().first().name, "kept");

    const std::optional<QString> told = store->takeReadProblem();
    ASSERT_TRUE(told.has_value());
    EXPECT_TRUE(told->startsWith("The palette shows the 1 that could be read.")) << told->toStdString();
    EXPECT_EQ(freshStore()->value("snippetsUnreadable").toByteArray(), stored) << "kept as it loads";
    // Loading alone has already rewritten the list with the one readable element, before any edit.
    EXPECT_EQ(storedSnippets().size(), 1);

    store->add("new", ".n");
    const QJsonArray array = storedSnippets();
    ASSERT_EQ(array.size(), 2);
    EXPECT_EQ(array.at(0).toObject().value("name").toString(), "kept");
    EXPECT_EQ(array.at(1).toObject().value("name").toString(), "new");
    EXPECT_EQ(freshStore()->value("snippetsUnreadable").toByteArray(), stored);
}

// A stored value that cannot be read is set aside whole as the store loads, under a key of its
// own next to any kept before, and the user is told once where it went; the next launch finds a
// readable list and has nothing to tell.
TEST(SnippetsStore, AnUnreadableValueIsKeptAsideAtLoadAndToldOnce) {
    const QString path = PreferenceStore::open()->fileName();
    const struct {
        const char* name;
        QByteArray fileValue; // as the preference file holds it
    } cases[] = {
        {"truncated JSON", R"({"@data": ")" +
                               QByteArray(R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","na)").toBase64() +
                               R"("})"},
        {"not Base64", R"({"@data": "%%% not base64 %%%"})"},
        {"no data at all", R"("a text")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is written directly, so its folder has to exist first.
        QDir().mkpath(QFileInfo(path).path());
        {
            // The inner scope closes the file, which flushes it, before anything reads it back.
            // Truncating drops what the previous case left.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The plain key is already occupied, which forces this value to the name numbered 2.
            file.write(R"({"snippetsUnreadable": {"@data": "b2xkZXI="}, "snippets": )" + c.fileValue + "}");
        }
        // Taken before the store is built, because loading replaces the value under this key.
        const QJsonValue before = storedJson().value("snippets");
        auto store = reloadedStore();
        EXPECT_TRUE(store->snippets().isEmpty());
        const std::optional<QString> told = store->takeReadProblem();
        ASSERT_TRUE(told.has_value());
        EXPECT_TRUE(told->startsWith("The palette starts without them.")) << told->toStdString();
        EXPECT_TRUE(told->contains("under the key “snippetsUnreadable2”")) << told->toStdString();
        EXPECT_TRUE(told->contains(path)) << told->toStdString();
        EXPECT_EQ(store->takeReadProblem(), std::nullopt) << "told once";

        const QJsonObject stored = storedJson();
        // Compared as raw JSON, since one case is plain text and not byte data.
        EXPECT_EQ(stored.value("snippetsUnreadable2"), before) << "kept as it was written";
        EXPECT_EQ(freshStore()->value("snippetsUnreadable").toByteArray(), "older");
        EXPECT_EQ(storedSnippets(), QJsonArray());
        EXPECT_EQ(reloadedStore()->takeReadProblem(), std::nullopt) << "the next launch";
        store->add("a", ".");
        EXPECT_EQ(storedSnippets().size(), 1);
        EXPECT_EQ(storedJson().value("snippetsUnreadable2"), before);
    }
}

TEST(SnippetsStore, RecencyPutsRecentUseFirstThenNewestAdded) {
    const auto snippet = [](const char* name, QDateTime created, std::optional<QDateTime> used) {
        return Snippet{QUuid::createUuid(), name, ".", created, used};
    };
    // A and B are the oldest but have been used, so they lead, latest use first: B at 11:00, A at
    // 10:00. The unused follow by creation: D and E at 9:30, then C at 9:00.
    QList<Snippet> snippets{snippet("A", at(8), at(10)), snippet("B", at(8), at(11)),
                            snippet("C", at(9), std::nullopt), snippet("D", at(9, 30), std::nullopt),
                            snippet("E", at(9, 30), std::nullopt)};
    // D and E tie, so only a stable sort guarantees that they keep their list order.
    std::stable_sort(snippets.begin(), snippets.end(), snippetRecencyOrder);
    QStringList order;
    for (const Snippet& s : snippets)
        order.append(s.name);
    EXPECT_EQ(order, (QStringList{"B", "A", "D", "E", "C"}));
}

TEST(SnippetsStore, TheStoredFormIsByteForByteWhatAJsonDocumentWrites) {
    const QDateTime created = QDateTime(QDate(2024, 5, 1), QTime(10, 0), QTimeZone::utc());
    // Covers escapes and control characters, a lone surrogate, fractional seconds, and a date
    // before 2001, which gives a negative number.
    const QList<Snippet> snippets = {
        {QUuid::createUuid(), "plain", ".a", created, std::nullopt},
        {QUuid::createUuid(), "quotes \" and \\ and \t\n\r\b\f\u0001\u001f\u007f /",
         R"(.x | select(. == "y\n"))", created.addMSecs(1), created.addMSecs(-1500)},
        {QUuid::createUuid(), QString::fromUtf16(u"ünï ☃ 😀 \xd800 lone"), "é", created.addYears(-30),
         created.addYears(40)},
        {QUuid(), "", "", QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()), std::nullopt},
    };
    QJsonArray expected;
    for (const Snippet& snippet : snippets) {
        const auto seconds = [](const QDateTime& time) {
            // Dividing by 1000.0 keeps the milliseconds: the second snippet's creation time
            // becomes 736250400.001.
            return QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()).msecsTo(time) / 1000.0;
        };
        QJsonObject object{{"id", snippet.id.toString(QUuid::WithoutBraces).toUpper()},
                           {"name", snippet.name},
                           {"filter", snippet.filter},
                           {"createdAt", seconds(snippet.createdAt)}};
        if (snippet.lastUsedAt)
            object.insert("lastUsedAt", seconds(*snippet.lastUsedAt));
        expected.append(object);
    }
    EXPECT_EQ(SnippetsStore::encode(snippets), QJsonDocument(expected).toJson(QJsonDocument::Compact));
    EXPECT_EQ(SnippetsStore::encode({}), "[]");
    bool complete = false;
    // The third snippet is left out because its lone surrogate has no UTF-8 form and could not
    // come back equal. The last one shows that decoding accepts an empty name, which add would
    // refuse.
    const QList<Snippet> readable = {snippets[0], snippets[1], snippets[3]};
    EXPECT_EQ(SnippetsStore::decode(SnippetsStore::encode(readable), &complete), readable);
    EXPECT_TRUE(complete);
}
