// Large inputs are read through simdjson instead of jq's parser. The engine's output must not
// show which way a text was read: every case runs once through each and the outcomes must be
// identical byte for byte, errors included.
#include "Cinder/LibJQEngine.h"
#include "Cinder/SimdjsonDocuments.h"
#include "tests/Cinder/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

using namespace enginetest;

namespace {

// Runs with every text read by jq's parser, or every text read by simdjson first.
JQOutcome runThrough(bool simdjson, const QString& filter, const QByteArray& input, const JQOptions& opts) {
    LibJQEngine::setFastParseThreshold(simdjson ? 0 : std::numeric_limits<qsizetype>::max());
    JQOutcome outcome = LibJQEngine::run(filter, JQInput::utf8Text(input), opts);
    LibJQEngine::setFastParseThreshold(LibJQEngine::kFastParseThreshold);
    return outcome;
}

// The same with a window's cache: the whole text is parsed before it runs, and kept.
JQOutcome runWholeThrough(bool simdjson, const QString& filter, const QByteArray& input,
                          const JQOptions& opts) {
    LibJQEngine::setFastParseThreshold(simdjson ? 0 : std::numeric_limits<qsizetype>::max());
    JQOutcome outcome =
        LibJQEngine::run(filter, JQInput::utf8Text(input), opts, std::make_shared<LibJQDocumentCache>(), 1);
    LibJQEngine::setFastParseThreshold(LibJQEngine::kFastParseThreshold);
    return outcome;
}

// A run without a cache reads its documents one at a time, simdjson a window at a time: with
// windows of a few bytes every document boundary is also a window's edge.
JQOutcome runThroughSmallWindows(const QString& filter, const QByteArray& input, const JQOptions& opts) {
    SimdjsonDocumentReader::setWindowBytes(8);
    JQOutcome outcome = runThrough(true, filter, input, opts);
    SimdjsonDocumentReader::setWindowBytes(size_t(1) << 20);
    return outcome;
}

// A large text is read in pieces side by side: with pieces of a few bytes, a text of any size
// is cut wherever a cut may fall, in the run's streaming reading and in a cache's whole one.
JQOutcome runInSmallPieces(bool whole, const QString& filter, const QByteArray& input,
                           const JQOptions& opts) {
    setSimdjsonPieceBytes(2);
    JQOutcome outcome =
        whole ? runWholeThrough(true, filter, input, opts) : runThrough(true, filter, input, opts);
    setSimdjsonPieceBytes(size_t(1) << 20);
    return outcome;
}

// The roads to compare with jq's own parser: all, or only those that read a document at a time
// (the ones that know where a document ends in the text, for input_line_number).
enum class Roads { all, streamed };

void expectSameOutcome(const QByteArray& input, const QString& filter = QStringLiteral("."),
                       Roads roads = Roads::all) {
    for (const JQOptions& opts :
         {options(), options(InputMode::json, true, false, true), options(InputMode::slurp, true)}) {
        const JQOutcome jq = runThrough(false, filter, input, opts);
        std::vector<JQOutcome> others = {runThrough(true, filter, input, opts),
                                         runThroughSmallWindows(filter, input, opts),
                                         runInSmallPieces(false, filter, input, opts)};
        if (roads == Roads::all) {
            others.push_back(runWholeThrough(true, filter, input, opts));
            others.push_back(runWholeThrough(false, filter, input, opts));
            others.push_back(runInSmallPieces(true, filter, input, opts));
        }
        for (const JQOutcome& other : others) {
            EXPECT_EQ(other.kind, jq.kind) << input.left(200).toStdString();
            EXPECT_EQ(other.text, jq.text) << input.left(200).toStdString();
        }
    }
}

QByteArray nested(int depth) {
    return QByteArray(depth, '[') + "1" + QByteArray(depth, ']');
}

// Objects and arrays in turn, `depth` in all, with a sibling member at every level.
QByteArray nestedMixed(int depth) {
    QByteArray open;
    QByteArray close;
    for (int level = 0; level < depth; ++level) {
        open += level % 2 == 0 ? "{\"k\":1,\"a\":" : "[2,";
        close.prepend(level % 2 == 0 ? "}" : "]");
    }
    return open + "null" + close;
}

// A document of every kind of value, seeded so that a failure can be reproduced.
class Generator {
public:
    explicit Generator(unsigned seed) : m_random(seed) {}

    QByteArray value(int depth) {
        switch (pick(depth > 6 ? 4 : 6)) {
        case 0:
            return number();
        case 1:
            return string();
        case 2:
            return QByteArray(pick(2) ? "true" : "false");
        case 3:
            return "null";
        case 4: {
            QByteArray out = "[";
            for (int i = 0, n = pick(6); i < n; ++i)
                out += (i ? ", " : "") + value(depth + 1);
            return out + "]";
        }
        default: {
            QByteArray out = "{";
            for (int i = 0, n = pick(6); i < n; ++i)
                out += (i ? ",\n" : "") + string() + ":" + value(depth + 1);
            return out + "}";
        }
        }
    }

private:
    int pick(int count) { return int(m_random() % unsigned(count)); }

    QByteArray number() {
        static const char* const forms[] = {"0",
                                            "-0",
                                            "1.000",
                                            "1e1000",
                                            "100000000000000000000000000001",
                                            "0.1",
                                            "-12.5E-3",
                                            "3.141592653589793238462643383279",
                                            "1E+2",
                                            "-1e-400",
                                            "42",
                                            "9007199254740993"};
        return forms[pick(std::size(forms))];
    }

    QByteArray string() {
        static const char* const pieces[] = {
            "a", "key",     "\\n", "\\\"", "\\\\", "\\/", "\\u00e9", "é", "\\ud83d\\ude00",
            "😀", "\\u0000", "\\t", "中文", " "};
        QByteArray out = "\"";
        for (int i = 0, n = pick(5); i < n; ++i)
            out += pieces[pick(std::size(pieces))];
        return out + "\"";
    }

    std::mt19937 m_random;
};

} // namespace

TEST(FastParseEqualityTest, CorpusGivesTheSameOutputBothWays) {
    struct Case {
        QByteArray text;
        bool readBySimdjson; // false: simdjson declines and jq's parser reads it
    };
    const Case cases[] = {
        // Numbers keep the literal jq's parser keeps.
        {"[1.000, 1e1000, -0, 100000000000000000000000000001, 0.1]", true},
        {"[1E+2, 1e-1000, -1.5e-300, 0, 0.0, 123456789012345678901234567890.123456789e-5]", true},
        {"1.000", true},
        {"-0 0 1e1000", true},
        // Keys in document order, the last of duplicates kept in the first one's place.
        {R"({"b":1,"a":2,"c":{"z":1,"y":2}})", true},
        {R"({"a":1,"b":2,"a":3})", true},
        {R"({"a":{"x":1},"a":{"y":2},"b":[],"b":{}})", true},
        {R"({"":0,"\u0061":1,"a":2})", true},
        // Keys with escapes, long keys, blanks around strings and keys, arrays of every small size.
        {R"({"a\"b":1,"a\\b":2,"\u00e9":3,"é":4,"a\nb":[]})", true},
        {"{\"" + QByteArray(65, 'k') + "\":1,\"" + QByteArray(64, 'k') + "\":2,\"" + QByteArray(65, 'k') +
             "\":3}",
         true},
        {R"([ "a" , "b\"" ,"c"	,
"d" ] )",
         true},
        {R"({ "k" : "v" , "k2"	:	"v2\u0041" })", true},
        {"[[],[1],[1,2],[1,2,3],[[[]]],[{}],[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]]", true},
        // Escapes and surrogate pairs.
        {R"(["\"\\\/\b\f\n\r\t", "\u00e9\u4e2d", "\ud83d\ude00", "\u0000x", "é中😀", "\u001f"])", true},
        {R"({"\ud83d\ude00":"\uD83D\uDE00"})", true},
        // Lone surrogates: jq replaces a lone low one and rejects a lone high one.
        {R"(["\udc00"])", false},
        {R"(["\ud800"])", false},
        {R"(["\ud800\u0041"])", false},
        // Deep nesting, within and beyond simdjson's reading.
        {nested(500), true},
        {nested(1000), true},
        {nested(1001), false},
        {nested(1500), false},
        {nestedMixed(1000), true},
        {nestedMixed(1001), false},
        {nestedMixed(1000) + "\n" + nested(3), true},
        {nested(3) + "\n" + nestedMixed(1001), false},
        {nestedMixed(999).replace("null", "[1,]"), false},
        // Streams of texts and the other kinds of values.
        {"1 2 [3] {\"a\":1} \"x\" true false null", true},
        {"[1][2]{}{}", true},
        {"[] {} [[]] [{}] \"\"", true},
        {"\n\t [1]\r\n", true},
        {"null\ntrue\nfalse\n1\n\"x\"\n", true},
        {"[true, false, null]\n{\"a\":null}\n", true},
        // Texts jq reads beyond JSON's grammar, or rejects: jq decides and words the error.
        {"[01]", false},
        {"[1.]", false},
        {"[-]", false},
        {"[1e]", false},
        {"[.5]", false},
        {"[+1]", false},
        {"nan", false},
        {"[NaN]", false},
        {"[1,]", false},
        {"{\"a\":1,}", false},
        {"{\"a\" 1}", false},
        {"[1 2]", false},
        {"[1}", false},
        {"{\"a\":1}}", false},
        {"[1]]", false},
        {"1\"a\"", false},
        {"\"abc", false},
        {"[1,2", false},
        {"truefalse", false},
        {"true 1x", false},
        {"[true x]", false},
        {"[nul]", false},
        {"1 2 x", false},
        {"\xEF\xBB\xBF[1]", false},
        {"[\"a\x01z\"]", false},
        {"[\"\xff\"]", false},
        {"[1e99999999999]", true},
        {"", false},
        {"   ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.left(80).toStdString());
        EXPECT_EQ(simdjsonDocuments(c.text).has_value(), c.readBySimdjson);
        expectSameOutcome(c.text);
    }
}

// JSON Lines and other sequences of texts, read one document at a time: each way gives what
// jq's parser gives, a bad document anywhere failing the whole input with jq's message.
TEST(FastParseEqualityTest, StreamsGiveTheSameOutputEveryWay) {
    const QByteArray cases[] = {
        // Blank lines, CR LF, blanks around and between documents.
        "{\"a\":1}\n\n\n{\"a\":2}\n\n",
        "{\"a\":1}\r\n{\"a\":2}\r\n",
        "\r\n\r\n[1]\r\n\r\n  \t\r\n\"x\"\r\n",
        "1\n\n2\n \n3",
        // Documents spread over several lines, around short ones.
        "{\n  \"a\": [\n    1,\n    2\n  ]\n}\n{\n\"b\":\n2}\n3\n[\n]\n",
        // A bad document in the middle, at the start and at the end.
        "{\"a\":1}\n{\"a\":}\n{\"a\":3}\n",
        "{\"a\":1}\n[1,2\n{\"a\":3}\n",
        "x\n{\"a\":1}\n",
        "{\"a\":1}\n{\"a\":2}\n{\"a\"",
        "1\n2\n01\n3\n",
        "[1]\n[1.]\n[2]\n",
        "{\"a\":1}\n\"abc\n\"\n",
        // Numbers beyond 64 bits, and beyond a double.
        "18446744073709551616\n-9223372036854775809\n100000000000000000000000000001\n1e1000\n-1e-400\n",
        "{\"n\":18446744073709551617}\n{\"n\":123456789012345678901234567890.5}\n",
        // Scalars and containers side by side without blanks, where jq reads them and where not.
        "[1][2]{}{\"a\":1}[]",
        "\"a\"\"b\"",
        "1\"a\"",
        "\"a\"1",
        "[1]2",
        "2[1]",
        "true[1]",
        "null{}",
        "\"x\"true",
        "{}1{}",
        "1 2 3[4]5",
        "truefalse",
        "[1]x",
        // Documents past a window's edge, with multi-byte characters.
        "[\"é中😀\"]\n{\"中\":\"\\u00e9\"}\n\"😀😀😀😀😀😀😀😀\"\n",
    };
    for (const QByteArray& text : cases) {
        SCOPED_TRACE(text.toStdString());
        for (const char* filter : {".", "[., input]", "[inputs]"})
            expectSameOutcome(text, QString::fromUtf8(filter));
        // A halt ends the reading where it stands (a bad document further on is never met, where a
        // cache parses the whole text first); and where each document ends, as jq counts lines.
        for (const char* filter : {"1, halt", "[., input_line_number]"})
            expectSameOutcome(text, QString::fromUtf8(filter), Roads::streamed);
    }
}

// One array over many lines is cut after commas between its elements. Cuts that fall inside an
// element, a string or a nested array, and arrays that are not what they seem, must still give
// jq's values or jq's error.
TEST(FastParseEqualityTest, ArraysOverManyLinesGiveTheSameOutputEveryWay) {
    const QByteArray cases[] = {
        "[\n  {\"a\": 1},\n  {\"a\": 2},\n  {\"a\": [\n    {\"b\": 1},\n    {\"b\": 2}\n  ]},\n  {\"a\": "
        "4}\n]\n",
        "[{\"a\":1},\n{\"a\":[{\"b\":1},{\"b\":2}]},\n{\"a\":\"x,\\n{y\"},\n{\"a\":3}]",
        "[\n  1,\n  2.50,\n  \"s, t\",\n  [3,\n  4],\n  null\n]",
        "[[1,\n2],\n[3,\n4],\n[5]]",
        "[\"a,\n\", \"b\",\n\"c\"]",
        // Not one array: jq's error, or jq's values of several documents.
        "[1,\n,2,\n3]",
        "[1,\n2,\n3,\n]",
        "[\n,1,\n2]",
        "[1,\n2] [3,\n4]",
        "[1,\n2],\n[3,\n4]",
        "[1,\n2]\n[3,\n4]\n",
        "[{\"a\":1},\n{\"a\":}\n,{\"a\":3}]",
        "[1,\n2,\n3",
        "[1,\n2]]",
        "[[1,\n2],\n[3,\n4]",
        "[\n  {\"a\": 1},\n  {\"a\": 1e1000, \"a\": 01}\n]",
    };
    for (const QByteArray& text : cases) {
        SCOPED_TRACE(text.toStdString());
        for (const char* filter : {".", "length", "[inputs]"})
            expectSameOutcome(text, QString::fromUtf8(filter));
    }
}

// The pieces are guesses: the array is read in pieces only when every piece reads, and then it
// is jq's value of the whole text.
TEST(FastParseEqualityTest, OneArrayIsReadInPiecesOnlyWhenEveryPieceReads) {
    Generator generator(1217);
    QByteArray perLine = "[";
    QByteArray pretty = "[\n";
    QByteArray oneLine = "[";
    for (int i = 0; i < 400; ++i) {
        // Records of every kind of value, some of them over several lines.
        const QByteArray value = R"({"k":)" + generator.value(1) + "}";
        perLine += (i ? ",\n" : "") + value;
        pretty += (i ? ",\n  " : "  ") + value;
        oneLine += (i ? "," : "") + value;
    }
    const struct {
        QByteArray text;
        bool inPieces;
    } table[] = {
        {perLine + "]", true},     {pretty + "\n]\n", true},         {oneLine + "]", true},
        {perLine + ",\n]", false}, {perLine + ",\n,1]", false},      {perLine + "] [1]", false},
        {perLine, false},          {"[1]\n" + perLine + "]", false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.text.left(120).toStdString());
        setSimdjsonPieceBytes(64);
        const std::optional<JV> read = simdjsonSpreadArray(row.text.constData(), size_t(row.text.size()));
        setSimdjsonPieceBytes(size_t(1) << 20);
        ASSERT_EQ(read.has_value(), row.inPieces);
        if (read) {
            const JQOutcome jq = runThrough(false, QStringLiteral("."), row.text, options());
            const JQOutcome pieces = runInSmallPieces(false, QStringLiteral("."), row.text, options());
            EXPECT_TRUE(jq.isSuccess());
            EXPECT_TRUE(pieces.text == jq.text);
            const JQOutcome compact =
                runThrough(false, QStringLiteral("."), row.text, options(InputMode::json, true));
            EXPECT_TRUE(read->dump() == compact.text);
        }
    }
}

// A long stream of generated documents, with a bad one near its end: nothing is output.
TEST(FastParseEqualityTest, LongStreamsWithABadDocumentFailWhole) {
    Generator generator(34);
    QByteArray text;
    while (text.size() < 1'100'000)
        text += generator.value(0) + (text.size() % 3 ? "\n" : "\r\n");
    const JQOutcome good = runThrough(true, QStringLiteral("."), text, options());
    ASSERT_TRUE(good.isSuccess());
    EXPECT_TRUE(good.text == runThrough(false, QStringLiteral("."), text, options()).text);
    const QByteArray bad = text + "{\"a\":1,}\n" + generator.value(0);
    const JQOutcome fast = runThrough(true, QStringLiteral("."), bad, options());
    const JQOutcome jq = runThrough(false, QStringLiteral("."), bad, options());
    EXPECT_TRUE(jq.isError());
    EXPECT_TRUE(jq.text.startsWith(QStringLiteral("jq: parse error: "))) << jq.text.toStdString();
    EXPECT_EQ(fast.kind, jq.kind);
    EXPECT_EQ(fast.text, jq.text);
}

TEST(FastParseEqualityTest, FiltersSeeTheSameValues) {
    const QByteArray text =
        R"({"n":[1.000,1e1000,-0,100000000000000000000000000001,0.1],"k":{"b":1,"a":2,"b":3},)"
        R"("s":"\ud83d\ude00\u0000"})";
    for (const char* filter : {"[.n[] | tostring]", ".n | map(. == 1)", "[.n[] | -.]", ".k | keys_unsorted",
                               "[paths]", ".s | length", "tojson", ".n[3] + 0"})
        expectSameOutcome(text, QString::fromUtf8(filter));
}

// Records repeat their keys, which the fast reading shares between objects: a filter that
// changes one record's keys or values leaves the others as jq's parser would.
TEST(FastParseEqualityTest, RecordsWithSharedKeysStayIndependent) {
    QByteArray text = "[";
    for (int i = 0; i < 300; ++i)
        text += QByteArray(i ? "," : "") + R"({"id":)" + QByteArray::number(i) + R"(,"name":"n)" +
                QByteArray::number(i % 7) + R"(","tags":["a","b"],"address":{"city":"c","zip":"z"}})";
    text += "]";
    for (const char* filter :
         {".[0] |= with_entries(.key |= ascii_upcase) | .[0:2]", ".[1].name += \"!\" | .[0:3] | map(.name)",
          "map(del(.tags)) | .[5]", "[.[] | keys_unsorted[0]] | unique", ".[2] |= (.id = 1) | .[2] == .[1]",
          "map(to_entries | map(.key + \"x\") | join(\",\")) | unique", "group_by(.name) | map(length)"})
        expectSameOutcome(text, QString::fromUtf8(filter));
}

// More distinct keys than the fast reading keeps for sharing, and keys too long to keep.
TEST(FastParseEqualityTest, ManyDistinctKeys) {
    QByteArray text = "{";
    for (int i = 0; i < 6000; ++i)
        text +=
            QByteArray(i ? "," : "") + "\"k" + QByteArray::number(i % 5000) + "\":" + QByteArray::number(i);
    text += R"(,"nested":[{"k1":1,"k4999":2,")" + QByteArray(100, 'x') + R"(":3}]})";
    for (const char* filter : {".", "keys_unsorted | length", ".nested[0] | keys_unsorted", ".k4999"})
        expectSameOutcome(text, QString::fromUtf8(filter));
}

// A file read for parsing keeps simdjson's padding after its text, and is read in place: what
// lies after the text (here closing brackets and quotes, as if left over) changes nothing.
TEST(FastParseEqualityTest, TextsReadInPlaceIgnoreWhatFollowsThem) {
    for (const QByteArray& text :
         {QByteArray(R"({"a":[1,2,{"b":"c"}]})"), QByteArray("[1, 2]"), QByteArray("1 2"),
          QByteArray(R"("s")"), QByteArray("[1,2"), QByteArray("{\"a\":")}) {
        SCOPED_TRACE(text.toStdString());
        QByteArray inPlace = text + QByteArray(200, '}') + QByteArray(100, '"');
        inPlace.truncate(text.size());
        ASSERT_GE(inPlace.capacity() - inPlace.size(), 64);
        const std::optional<std::vector<JV>> fromPlace = simdjsonDocuments(inPlace);
        const std::optional<std::vector<JV>> fromCopy =
            simdjsonDocuments(QByteArray(text.constData(), text.size()));
        ASSERT_EQ(fromPlace.has_value(), fromCopy.has_value());
        if (!fromCopy)
            continue;
        ASSERT_EQ(fromPlace->size(), fromCopy->size());
        for (size_t i = 0; i < fromCopy->size(); ++i)
            EXPECT_EQ((*fromPlace)[i].dump(), (*fromCopy)[i].dump());
    }
}

// Removing from the front leaves room before a text, not after it: such a text is copied, never
// read past its buffer's end (AddressSanitizer's build would catch the overread).
TEST(FastParseEqualityTest, RoomBeforeATextIsNotRoomAfterIt) {
    const QByteArray text = R"({"a":[1,"x",{"b":true}]})";
    QByteArray shifted = QByteArray(200, ' ') + text;
    shifted.remove(0, 200);
    ASSERT_EQ(shifted, text);
    const std::optional<std::vector<JV>> documents = simdjsonDocuments(shifted);
    ASSERT_TRUE(documents.has_value());
    ASSERT_EQ(documents->size(), 1u);
    EXPECT_EQ(documents->front().dump(), QStringLiteral(R"({"a":[1,"x",{"b":true}]})"));
}

// A large text without room after it is copied into a mapping of its own; the values are those
// of the same text read in place.
TEST(FastParseEqualityTest, ALargeTextWithoutRoomIsCopied) {
    Generator generator(7);
    QByteArray text;
    while (text.size() < 4'500'000)
        text += generator.value(0) + "\n";
    const QByteArray exact(text.constData(), text.size());
    ASSERT_FALSE(hasSimdjsonPadding(exact));
    text.reserve(text.size() + kSimdjsonPadding);
    const std::optional<std::vector<JV>> copied = simdjsonDocuments(exact);
    const std::optional<std::vector<JV>> inPlace = simdjsonDocuments(text);
    ASSERT_TRUE(copied.has_value());
    ASSERT_TRUE(inPlace.has_value());
    ASSERT_EQ(copied->size(), inPlace->size());
    for (size_t i = 0; i < copied->size(); ++i)
        ASSERT_EQ((*copied)[i].dumpUtf8(), (*inPlace)[i].dumpUtf8()) << i;
}

TEST(FastParseEqualityTest, GeneratedDocumentsOverAMegabyte) {
    Generator generator(20261216);
    QByteArray text;
    while (text.size() < 1'200'000)
        text += generator.value(0) + "\n";
    ASSERT_TRUE(simdjsonDocuments(text).has_value());
    // The default threshold sends this text through simdjson.
    const JQOutcome fast = LibJQEngine::run(QStringLiteral("."), JQInput::utf8Text(text), options());
    const JQOutcome jq = runThrough(false, QStringLiteral("."), text, options());
    ASSERT_TRUE(jq.isSuccess()) << jq.text.left(200).toStdString();
    EXPECT_EQ(fast.kind, jq.kind);
    EXPECT_TRUE(fast.text == jq.text);
}
