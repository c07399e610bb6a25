#include "Kestrum/Language/PathIndex.h"
#include "Cinder/LibJQEngine.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

QStringList pathsOf(const QByteArray& json, qint64 sampleSize = 1, qsizetype limit = kPathIndexLimit) {
    return collectPaths(json, limit, sampleSize);
}

DocumentPaths documentPaths(const std::string& json) {
    JSONDocumentReader reader;
    DocumentPaths paths;
    EXPECT_TRUE(
        reader.read(QByteArrayView(json.data(), qsizetype(json.size())), qsizetype(json.size()), &paths));
    return paths;
}

} // namespace

TEST(PathIndexTest, CollectsPathsBreadthFirstWithSamples) {
    struct Case {
        QByteArray json;
        qint64 sample;
        qsizetype limit;
        QStringList expected;
    };
    const Case cases[] = {
        {"42", 1, 100, {}},
        {R"("text")", 1, 100, {}},
        {"{}", 1, 100, {}},
        {"[]", 1, 100, {}},
        {R"({"a": 1, "b": {"c": [1, 2]}})", 1, 100, {".a", ".b", ".b.c", ".b.c[]"}},
        {R"([{"id": 1}, {"name": "x"}])", 1, 100, {".[]", ".[].id"}},
        {R"([{"id": 1}, {"name": "x"}])", 2, 100, {".[]", ".[].id", ".[].name"}},
        {R"([{"id": 1}, {"name": "x"}])", 0, 100, {".[]", ".[].id"}},
        {R"([{"id": 1}, {"name": "x"}])", -3, 100, {".[]", ".[].id"}},
        {"[[1]]", 1, 100, {".[]", ".[][]"}},
        {R"({"a": [], "b": [{}]})", 1, 100, {".a", ".b", ".b[]"}},
        {R"({"a": {"x": 1}, "b": 2})", 1, 2, {".a", ".b"}},
        {R"({"a": [{"x": 1}]})", 1, 2, {".a", ".a[]"}},
        {R"({"a": 1})", 1, 0, {}},
        {R"({"first name": 1, "2nd": 2, "a-b": 3, "é": 4, "": 5, "_x": 6, "x2": 7, "a\"b\\c": 8})",
         1,
         100,
         {R"(."")", R"(."2nd")", R"(."a-b")", R"(."a\"b\\c")", R"(."first name")", R"(."é")", "._x", ".x2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.toStdString());
        EXPECT_EQ(pathsOf(c.json, c.sample, c.limit), c.expected);
    }
}

TEST(PathIndexTest, SortsByCodePoint) {
    // In UTF-16 the emoji (a surrogate pair from 0xD83D) sorts before U+FF01; by code point it comes after.
    const QStringList paths = pathsOf(R"({"😀": 1, "！": 2, "Z": 3, "a": [4]})");
    EXPECT_EQ(paths, QStringList({QStringLiteral(".\"\uFF01\""), QStringLiteral(".\"\U0001F600\""), ".Z",
                                  ".a", ".a[]"}));
}

TEST(PathIndexTest, EveryPathSelectsAValueInJQ) {
    const QByteArray fixture = R"({"first name": "Ada", "2nd": [1, [2]], "é": {"": null},
        "a\"b\\c": {"x": true}, "items": [{"id": 1, "tags": ["t"]}, {"id": 2, "name": "n"}], "deep": {"x": {"y": {"z": 0}}}})";
    const QStringList paths = pathsOf(fixture, 2);
    ASSERT_EQ(paths.size(), 18);
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        // "?" lets the iteration pass over sampled elements that do not have the last step ("2nd" holds 1 and
        // [2]).
        const JQOutcome outcome = LibJQEngine::run(QStringLiteral("[limit(1; %1?)] | length").arg(path),
                                                   JQInput::utf8Text(fixture), {});
        EXPECT_EQ(outcome.text, "1") << outcome.text.toStdString();
    }
}

TEST(PathIndexTest, IndexOfJSONLinesMergesTheFirstDocuments) {
    std::vector<DocumentPaths> documents;
    for (int i = 0; i < 12; ++i)
        documents.push_back(documentPaths("{\"k" + std::to_string(i) + "\": [{\"v\": 1}]}"));
    const QStringList index = buildPathIndex(documents);
    EXPECT_EQ(index.size(), 30); // three paths from each of the first ten documents
    EXPECT_TRUE(index.contains(".k9[].v"));
    EXPECT_FALSE(index.contains(".k10"));
    EXPECT_TRUE(std::is_sorted(index.begin(), index.end()));

    EXPECT_EQ(buildPathIndex({}), QStringList());
    EXPECT_EQ(buildPathIndex({documents.front()}), QStringList({".k0", ".k0[]", ".k0[].v"}));
}

TEST(PathIndexTest, IndexStopsAtItsLimit) {
    std::vector<DocumentPaths> documents;
    for (int d = 0; d < 2; ++d) {
        std::string object = "{";
        for (int i = 0; i < 6000; ++i)
            object += (i ? ",\"" : "\"") + std::string(1, char('a' + d)) + std::to_string(i) + "\": 0";
        object += "}";
        documents.push_back(documentPaths(object));
    }
    const QStringList index = buildPathIndex(documents);
    EXPECT_EQ(index.size(), kPathIndexLimit);
    // All of the first document, then the second one's in sorted order until the limit.
    EXPECT_TRUE(index.contains(".a5999"));
    EXPECT_TRUE(index.contains(".b0"));
    EXPECT_FALSE(index.contains(".b999"));
}

// The walk reads forward (depth first) but keeps the paths a breadth-first walk would: a
// limit reached at one depth keeps every shallower path and none deeper.
TEST(PathIndexTest, LimitKeepsTheShallowestPathsWhateverTheirPlace) {
    // The deep branch comes first in the text; the shallow keys after it still win.
    const QByteArray json = R"({"a": {"b": {"c": {"d": 1}}}, "x": 1, "y": {"z": 2}})";
    EXPECT_EQ(pathsOf(json, 1, 3), QStringList({".a", ".x", ".y"}));
    EXPECT_EQ(pathsOf(json, 1, 4), QStringList({".a", ".a.b", ".x", ".y"}));
    EXPECT_EQ(pathsOf(json, 1, 5), QStringList({".a", ".a.b", ".x", ".y", ".y.z"}));
    EXPECT_EQ(pathsOf(json, 1, 6), QStringList({".a", ".a.b", ".a.b.c", ".x", ".y", ".y.z"}));
    // A path met again deeper in the text does not count twice.
    EXPECT_EQ(pathsOf(R"([{"a": {"b": 1}}, {"a": {"c": 2}}, {"d": 3}])", 3, 3),
              QStringList({".[]", ".[].a", ".[].d"}));

    // A wide object stops at the limit in the order of its keys.
    std::string wide = "{";
    for (int i = 0; i < 20'000; ++i)
        wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\": {\"deep\": [1]}";
    wide += "}";
    const QStringList paths = pathsOf(QByteArray::fromStdString(wide));
    ASSERT_EQ(paths.size(), kPathIndexLimit);
    EXPECT_TRUE(paths.contains(".k9999"));
    EXPECT_FALSE(paths.contains(".k10000"));
    EXPECT_FALSE(paths.contains(".k0.deep"));
}

TEST(PathIndexTest, DeepLongKeysStopAtTheByteLimitKeepingTheShallowestPaths) {
    // 1,000 levels under 1,000-byte keys: each path repeats every key above it, so all of them
    // would take 500 MB. A shallow short key after the deep branch is still kept.
    const std::string key(1000, 'k');
    std::string deep = "{\"s\": 1, \"d\": ";
    for (int level = 0; level < 1000; ++level)
        deep += "{\"" + key + "\": ";
    deep += "1" + std::string(1000, '}') + ", \"t\": 2}";
    const DocumentPaths paths = documentPaths(deep);
    size_t bytes = 0;
    size_t longest = 0;
    for (const std::string& path : paths) {
        bytes += path.size();
        longest = std::max(longest, path.size());
    }
    EXPECT_LE(bytes, size_t(kPathIndexByteLimit));
    EXPECT_GT(paths.size(), 100u);
    EXPECT_LT(paths.size(), 1000u);
    EXPECT_NE(std::find(paths.begin(), paths.end(), ".s"), paths.end());
    EXPECT_NE(std::find(paths.begin(), paths.end(), ".t"), paths.end());
    // The kept branch is a chain from the top: every depth up to the deepest kept one.
    EXPECT_EQ(paths.size(), 3 + (longest - 2) / 1001);
}

TEST(PathIndexTest, OnlyJSONHasPaths) {
    for (const char* text : {"", "{", R"({"a": [1,]})", R"({"a": 1} x)", "[1] [2]"})
        EXPECT_EQ(pathsOf(text), QStringList()) << text;
}

TEST(PathIndexTest, IdentifierLikeKeys) {
    for (const char* key : {"a", "_", "_x", "x2", "ABC_9"})
        EXPECT_TRUE(isIdentifierLike(QString::fromUtf8(key))) << key;
    for (const char* key : {"", "2nd", "a-b", "é", "first name", "a\"", "a.b"})
        EXPECT_FALSE(isIdentifierLike(QString::fromUtf8(key))) << key;
}
