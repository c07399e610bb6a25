#include "Kestrum/Language/InputValidity.h"

#include <gtest/gtest.h>

namespace {

JSONValidity validityOf(const QByteArray& text) {
    return summarizeValidity(text, 1).validity;
}

} // namespace

TEST(InputValidityTest, SummarizesTheInput) {
    struct Case {
        QByteArray text;
        JSONValidity expected;
    };
    const Case cases[] = {
        {"", JSONValidity::empty()},
        {"[1,2,3]", JSONValidity::valid("Array · 3 items")},
        {"[]", JSONValidity::valid("Array · 0 items")},
        {R"({"a":1})", JSONValidity::valid("Object · 1 key")},
        {"{}", JSONValidity::valid("Object · 0 keys")},
        // A key given twice is one key, as jq reads it.
        {R"({"a":1,"b":2,"a":3})", JSONValidity::valid("Object · 2 keys")},
        {R"({"a":1,"\u0061":2,"\"":3})", JSONValidity::valid("Object · 2 keys")},
        {" \n[1]\n ", JSONValidity::valid("Array · 1 item")},
        // Top-level scalars are JSON too.
        {"42", JSONValidity::valid("Valid JSON")},
        {R"("x")", JSONValidity::valid("Valid JSON")},
        {"true", JSONValidity::valid("Valid JSON")},
        {"null", JSONValidity::valid("Valid JSON")},
        {"-1.5e+300", JSONValidity::valid("Valid JSON")},
        // Numbers of any size, as jq keeps them.
        {"[1e999, 123456789012345678901234567890]", JSONValidity::valid("Array · 2 items")},
        {"{\"a\":1}\n{\"b\":2}", JSONValidity::ndjson(2)},
        {"{\"a\":1}\n\n{\"b\":2}\n", JSONValidity::ndjson(2)},
        {"{\"a\":1}\r\n{\"b\":2}\r\n", JSONValidity::ndjson(2)},
        {"{\"a\":1}\r\n\r\n{\"b\":2}", JSONValidity::ndjson(2)},
        {" \t1\t \n2\n\"three\"", JSONValidity::ndjson(3)},
        {"{\"a\":1}\n{\"b\":", JSONValidity::invalid()},
        {"{\"a\":1}\n", JSONValidity::valid("Object · 1 key")},
        // One document is not JSON Lines; nor are two values on one line.
        {"{\"a\":1}\n}", JSONValidity::invalid()},
        {"1 2", JSONValidity::invalid()},
        {"1 2\n3", JSONValidity::invalid()},
        {"{\n\"a\": 1}\n{\"b\": 2}", JSONValidity::invalid()},
        {" ", JSONValidity::invalid()},
        {"\n\n", JSONValidity::invalid()},
    };
    // One reader serves every text in turn, as a window's does, with the same verdicts.
    JSONDocumentReader shared;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(validityOf(c.text), c.expected);
        EXPECT_EQ(summarizeValidity(c.text, 1, &shared).validity, c.expected);
    }
}

TEST(InputValidityTest, RejectsEverythingThatIsNotJSON) {
    const char* const texts[] = {
        "[1,]",        "[,1]",
        "{\"a\":1,}",  "{\"a\" 1}",
        "{\"a\":}",    "{1:2}",
        "[1 2]",       "{\"a\":1 \"b\":2}",
        "[",           "]",
        "[1]]",        "{",
        "{\"a\":1",    "[1]x",
        "01",          "1.",
        ".5",          "-",
        "+1",          "1e",
        "1e+",         "0x10",
        "tru",         "nul",
        "truex",       "[true false]",
        "NaN",         "'a'",
        "\"abc",       "\"\\x\"",
        "\"\\u12G4\"", "{\"\\q\":1}",
        "\"a\tb\"",    "[\"\\u00\"]",
        "\"\xff\"",    "[1,2,3]]",
        "{}{}",        "[1]\n[2]\n[",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(validityOf(text), JSONValidity::invalid());
    }
    // Every valid escape is accepted.
    EXPECT_EQ(validityOf(R"(["\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00"])"), JSONValidity::valid("Array · 1 item"));
    EXPECT_EQ(validityOf(R"({"\"\\\/\b\f\n\r\t\u00e9": 1})"), JSONValidity::valid("Object · 1 key"));
}

// The reader may look past a text's end: what lies there, in the same allocation, never
// changes the verdict on the text.
TEST(InputValidityTest, BytesAfterTheTextDoNotCount) {
    for (const char* tail : {"]", "3]", ",3]"}) {
        QByteArray text = QByteArray("[1,2") + QByteArray(tail) + QByteArray(200, ' ');
        text.truncate(4);
        ASSERT_GE(text.capacity(), 4 + 64);
        EXPECT_EQ(validityOf(text), JSONValidity::invalid()) << tail;
    }
    // A text that fills its allocation exactly is copied before reading.
    QByteArray exact;
    exact.reserve(7);
    exact.append("[1,2,3]");
    EXPECT_EQ(validityOf(exact), JSONValidity::valid("Array · 3 items"));
}

// As deep as jq reads (simdjson alone stops at 1,024 levels).
TEST(InputValidityTest, DeepNesting) {
    const QByteArray deep = QByteArray(2000, '[') + QByteArray(2000, ']');
    EXPECT_EQ(validityOf(deep), JSONValidity::valid("Array · 1 item"));
    const ValiditySummary summary = summarizeValidity(QByteArray(2000, '[') + "1" + QByteArray(2000, ']'), 1);
    ASSERT_EQ(summary.documents.size(), 1u);
    EXPECT_EQ(summary.documents.front().size(), 2000u);
    EXPECT_EQ(validityOf(QByteArray(2000, '[') + QByteArray(1999, ']')), JSONValidity::invalid());
}

// At jq's own limit, objects and arrays alternating: the walk keeps no call per level, so the
// deepest text is read on any thread, whatever its stack.
TEST(InputValidityTest, NestingAsDeepAsJQReads) {
    constexpr int kPairs = 5'000;
    QByteArray open;
    QByteArray close;
    for (int i = 0; i < kPairs; ++i) {
        open += "{\"a\": [";
        close += "]}";
    }
    const QByteArray deep = open + "1" + close;
    const ValiditySummary summary = summarizeValidity(deep, 1);
    EXPECT_EQ(summary.validity, JSONValidity::valid("Object · 1 key"));
    ASSERT_EQ(summary.documents.size(), 1u);
    // One path per level, each the one before it with a step more, from the top down until
    // the paths fill their byte limit (all 10,000 levels would take 100 MB of path text).
    const DocumentPaths& paths = summary.documents.front();
    ASSERT_GT(paths.size(), 1000u);
    ASSERT_LT(paths.size(), size_t(2 * kPairs));
    size_t bytes = 0;
    std::string expected;
    for (size_t level = 0; level < paths.size(); ++level) {
        expected += level % 2 ? "[]" : ".a";
        EXPECT_EQ(paths[level], expected);
        bytes += paths[level].size();
    }
    EXPECT_LE(bytes, size_t(kPathIndexByteLimit));
    EXPECT_GT(bytes + expected.size() + 2, size_t(kPathIndexByteLimit) / 2);

    // A fault at the bottom, or one bracket short at the top, is still found.
    EXPECT_EQ(validityOf(open + "1," + close), JSONValidity::invalid());
    EXPECT_EQ(validityOf(open + "1" + close.chopped(1)), JSONValidity::invalid());
    EXPECT_EQ(validityOf(open + "1" + close + "]"), JSONValidity::invalid());
}

TEST(InputValidityTest, DocumentsForTheIndex) {
    EXPECT_TRUE(summarizeValidity("", 1).documents.empty());
    EXPECT_TRUE(summarizeValidity("[1,", 1).documents.empty());
    const ValiditySummary one = summarizeValidity(R"({"a": [{"b": 1}, {"c": 2}]})", 2);
    ASSERT_EQ(one.documents.size(), 1u);
    EXPECT_EQ(buildPathIndex(one.documents), QStringList({".a", ".a[]", ".a[].b", ".a[].c"}));

    QByteArray twelve;
    for (int i = 0; i < 12; ++i)
        twelve += "{\"k" + QByteArray::number(i) + "\": 1}\n";
    const ValiditySummary lines = summarizeValidity(twelve, 1);
    EXPECT_EQ(lines.validity, JSONValidity::ndjson(12));
    EXPECT_EQ(lines.documents.size(), size_t(kPathIndexDocumentLimit));
    const QStringList index = buildPathIndex(lines.documents);
    EXPECT_EQ(index.size(), 10);
    EXPECT_TRUE(index.contains(".k9"));
    EXPECT_FALSE(index.contains(".k10"));
    EXPECT_FALSE(index.contains(".k11"));
    // A broken line after the tenth still makes the whole input invalid.
    EXPECT_EQ(summarizeValidity(twelve + "{", 1).validity, JSONValidity::invalid());
}
