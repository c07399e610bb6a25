/*
 * Decodes JSON feeds given as literal bytes and checks which of the two results comes back: a
 * whole UpdateFeed or an UpdateFeedError. One feed is followed through its lookups and back
 * through toJson, while a table of damaged documents has to end in the malformed error. Most rows
 * of that table are made by editing one good release as text and wrapping it with feedWith, so the
 * good release must itself decode, which is checked after the table.
 */
#include "Freshet/UpdateFeed.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace {

// The table of malformed documents edits this by text replacement, and QByteArray::replace changes
// each match it finds. Patterns such as 102, "2.31" and the closing brace occur once here and must
// stay unique, or a row would damage more than its name says.
const char* kRelease = R"({"version":"2.0","build":102,"minimumSystemVersion":"2.31","date":"2025-03-07",
                           "url":"https://example.org/k-2.0.tar.gz"})";

std::variant<UpdateFeed, UpdateFeedError> decode(const QByteArray& text) {
    return UpdateFeed::decode(text);
}

// Inserts the text as it is, so a caller can pass something that is no release, such as 7, or two
// releases joined by a comma.
QByteArray feedWith(const QByteArray& release) {
    return R"({"schema":1,"app":"Kestrum","releases":[)" + release + "]}";
}

} // namespace

TEST(UpdateFeedTest, DecodesAFeedWithItsReleasesInDocumentOrder) {
    // The first release has its optional keys filled, plus an unknown key that decoding has to
    // pass over. The second has a minimum and a date that cannot be read, and null for the
    // optional keys. The third leaves those out and writes its build as 101.0, which still counts
    // as the whole number 101.
    const QByteArray text = R"({"schema":1,"app":"Kestrum","extra":{"x":1},"releases":[
        {"version":"2.0","build":102,"minimumSystemVersion":"2.31","date":"2025-03-07",
         "url":"https://example.org/k-2.0.tar.gz","notes":"https://example.org/notes/2.0","sha256":"9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08","more":[1]},
        {"version":"1.9","build":101,"minimumSystemVersion":"banana","date":"07.03.2025",
         "url":"https://example.org/k-1.9.tar.gz","notes":null,"sha256":null},
        {"version":"1.9b","build":101.0,"minimumSystemVersion":"","date":"x","url":"https://example.org/b"}]})";
    const auto decoded = decode(text);
    ASSERT_TRUE(std::holds_alternative<UpdateFeed>(decoded));
    const UpdateFeed& feed = std::get<UpdateFeed>(decoded);
    EXPECT_EQ(feed.schema, 1);
    EXPECT_EQ(feed.app, "Kestrum");
    ASSERT_EQ(feed.releases.size(), 3);
    const Release& first = feed.releases[0];
    EXPECT_EQ(first.version, "2.0");
    EXPECT_EQ(first.build, 102);
    EXPECT_EQ(first.url, QUrl("https://example.org/k-2.0.tar.gz"));
    EXPECT_EQ(first.notes, QUrl("https://example.org/notes/2.0"));
    // The digest keeps its capital letters as the feed wrote them.
    EXPECT_EQ(first.sha256, QString("9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08"));
    // A plain date means midnight UTC, so the result does not depend on the time zone of the
    // machine.
    EXPECT_EQ(first.releaseDate(), QDateTime(QDate(2025, 3, 7), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(feed.releases[1].notes, std::nullopt);
    EXPECT_EQ(feed.releases[1].sha256, std::nullopt);
    // Date and minimum are held as text. When "07.03.2025" or "banana" cannot be read, the
    // accessor gives nullopt and the feed still decodes.
    EXPECT_EQ(feed.releases[1].releaseDate(), std::nullopt);
    EXPECT_EQ(feed.releases[1].minimumSystem(), std::nullopt);
    // An unreadable minimum counts as unsupported, not as no requirement: even 99.0.0 is turned
    // down, for "banana" and for the empty text alike.
    EXPECT_FALSE(feed.releases[1].supports(SystemVersion(99, 0, 0)));
    EXPECT_FALSE(feed.releases[2].supports(SystemVersion(99, 0, 0)));
    EXPECT_EQ(feed.releases[2].build, 101); // two releases of one build both stay
    // Versions 1.9 and 1.9b share build 101. The lookup returns the one that stands first in the
    // document, and newestFirst keeps that order between equals, so 1.9 comes right after build
    // 102.
    EXPECT_EQ(feed.release(101)->version, "1.9");
    EXPECT_EQ(feed.newest()->build, 102);
    EXPECT_EQ(feed.newestFirst()[1].version, "1.9");
    // Written back with the same keys, it decodes to the same feed.
    const auto again = decode(QJsonDocument(feed.toJson()).toJson());
    ASSERT_TRUE(std::holds_alternative<UpdateFeed>(again));
    EXPECT_EQ(std::get<UpdateFeed>(again), feed);
}

TEST(UpdateFeedTest, AnEmptyReleaseListDecodes) {
    const auto decoded = decode(R"({"schema":1,"app":"Kestrum","releases":[]})");
    ASSERT_TRUE(std::holds_alternative<UpdateFeed>(decoded));
    EXPECT_TRUE(std::get<UpdateFeed>(decoded).releases.isEmpty());
    // newest returns an optional, so a caller has to test it before using it as the test above
    // does.
    EXPECT_EQ(std::get<UpdateFeed>(decoded).newest(), std::nullopt);
}

TEST(UpdateFeedTest, AnotherSchemaIsUnsupportedEvenWhenTheRestWouldNotDecode) {
    // The same gaps under schema 1 are malformed, as the table below shows. Getting
    // unsupportedSchema here means the schema number is judged before the other keys are looked
    // at.
    EXPECT_EQ(std::get<UpdateFeedError>(decode(R"({"schema":2})")), UpdateFeedError::unsupportedSchema(2));
    const QByteArray schema2 = R"({"schema":2,"app":"Kestrum","releases":[]})";
    EXPECT_EQ(std::get<UpdateFeedError>(decode(schema2)), UpdateFeedError::unsupportedSchema(2));
}

// Null is treated key by key: notes and sha256 may be null, as the first test shows, while null
// for schema, releases, url or the minimum rejects the document. One bad release also takes the
// good one beside it down, as in the last row.
TEST(UpdateFeedTest, MalformedDocumentsFailWhole) {
    // The rows edit copies of this, because replace changes the array it is called on and the
    // unedited release is needed again after the table.
    const QByteArray release = kRelease;
    const struct {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"empty bytes", ""},
        {"not JSON", "<html>"},
        {"top level array", "[1]"},
        {"schema missing", R"({"app":"Kestrum","releases":[]})"},
        {"schema as text", R"({"schema":"1","app":"Kestrum","releases":[]})"},
        {"schema null", R"({"schema":null,"app":"Kestrum","releases":[]})"},
        {"schema fraction", R"({"schema":1.5,"app":"Kestrum","releases":[]})"},
        {"app missing", R"({"schema":1,"releases":[]})"},
        {"app a number", R"({"schema":1,"app":3,"releases":[]})"},
        {"releases an object", R"({"schema":1,"app":"Kestrum","releases":{}})"},
        {"releases null", R"({"schema":1,"app":"Kestrum","releases":null})"},
        {"release not an object", feedWith("7")},
        {"build as text", feedWith(QByteArray(release).replace("102", "\"102\""))},
        {"url missing",
         feedWith(QByteArray(release).replace(R"("url":"https://example.org/k-2.0.tar.gz")", R"("u":1)"))},
        {"url null", feedWith(QByteArray(release).replace(R"("https://example.org/k-2.0.tar.gz")", "null"))},
        {"url does not parse",
         feedWith(QByteArray(release).replace("https://example.org/k-2.0.tar.gz", "http://[::1"))},
        {"url empty", feedWith(QByteArray(release).replace("https://example.org/k-2.0.tar.gz", ""))},
        {"notes do not parse",
         feedWith(QByteArray(release).replace("}", R"(,"notes":"https://exa mple.org:xx"})"))},
        {"notes a number", feedWith(QByteArray(release).replace("}", R"(,"notes":5})"))},
        {"sha256 a number", feedWith(QByteArray(release).replace("}", R"(,"sha256":5})"))},
        // A digest is 64 hexadecimal digits, nothing else (no text to show in its place).
        {"sha256 long text with line breaks",
         feedWith(QByteArray(release).replace("}", R"(,"sha256":")" + QByteArray("text\\n").repeated(300) +
                                                       "\"}"))},
        {"sha256 63 digits",
         feedWith(QByteArray(release).replace("}", R"(,"sha256":")" + QByteArray(63, 'a') + "\"}"))},
        {"sha256 65 digits",
         feedWith(QByteArray(release).replace("}", R"(,"sha256":")" + QByteArray(65, 'a') + "\"}"))},
        {"sha256 64 digits and a line break",
         feedWith(QByteArray(release).replace("}", R"(,"sha256":")" + QByteArray(64, 'a') + "\\n\"}"))},
        {"sha256 not hexadecimal",
         feedWith(QByteArray(release).replace("}", R"(,"sha256":")" + QByteArray(64, 'g') + "\"}"))},
        {"sha256 empty", feedWith(QByteArray(release).replace("}", R"(,"sha256":""})"))},
        {"version missing", feedWith(QByteArray(release).replace(R"("version":"2.0",)", ""))},
        {"date a number", feedWith(QByteArray(release).replace(R"("2025-03-07")", "20250307"))},
        {"minimum null", feedWith(QByteArray(release).replace(R"("2.31")", "null"))},
        {"one good, one bad", feedWith(release + "," + QByteArray(release).replace("102", "true"))},
    };
    for (const auto& c : cases) {
        const auto decoded = decode(c.text);
        // Stops at the first row that decodes, since std::get for the error would throw on a
        // variant that holds a feed. The row's name is printed to tell which one it was.
        ASSERT_TRUE(std::holds_alternative<UpdateFeedError>(decoded)) << c.name;
        EXPECT_EQ(std::get<UpdateFeedError>(decoded).kind, UpdateFeedError::Kind::malformed) << c.name;
        EXPECT_FALSE(std::get<UpdateFeedError>(decoded).detail.isEmpty()) << c.name;
    }
    // The good release on its own decodes, so the table tests what it says.
    EXPECT_TRUE(std::holds_alternative<UpdateFeed>(decode(feedWith(release))));
}

TEST(UpdateFeedTest, SupportsComparesTheMinimumWithTheSystem) {
    Release release;
    // Reads as 14.2.0, so 14.2.0 itself is enough. The parts are compared from the left: 14.1.9
    // fails on 1 against 2, whatever its last part is.
    release.minimumSystemVersion = "14.2";
    EXPECT_TRUE(release.supports(SystemVersion(14, 2, 0)));
    EXPECT_TRUE(release.supports(SystemVersion(15, 0, 0)));
    EXPECT_FALSE(release.supports(SystemVersion(14, 1, 9)));
}
