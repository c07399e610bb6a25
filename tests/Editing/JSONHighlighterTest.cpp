/*
 * Tests of highlightRuns, which splits text into tokens with a role, and of highlightStyles, which
 * gives one style byte per text byte. A table fixes the exact tokens of chosen inputs, and random
 * bytes check what must hold for arbitrary input. The style tests cover cancelling and lines over
 * kLongLineBytes, where neighbouring characters must differ in style. For those, roleStyles
 * rebuilds the unalternated styles from the runs, and the result is compared after the twins are
 * folded away.
 */
#include "Kestrum/Language/JSONHighlighter.h"
#include "Kestrum/Editing/HighlightScheduler.h"
#include "Kestrum/Editing/PaneStyle.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <string>
#include <vector>

namespace {

constexpr auto K = HighlightRole::key;
constexpr auto S = HighlightRole::string;
constexpr auto N = HighlightRole::number;
constexpr auto W = HighlightRole::keyword;
constexpr auto P = HighlightRole::punctuation;

struct Token {
    std::string text;
    HighlightRole role;
    bool operator==(const Token&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it when a comparison fails; the role
// shows as its number, after the quoted text.
void PrintTo(const Token& token, std::ostream* out) {
    *out << '"' << token.text << "\":" << int(token.role);
}

// Cuts each run out of the text, so that a wrong offset or length shows up as wrong token text.
// Whitespace that no run covers is simply missing from the result.
std::vector<Token> tokens(const std::string& text) {
    std::vector<Token> out;
    for (const HighlightRun& run : highlightRuns(QByteArrayView(text.data(), qsizetype(text.size()))))
        out.push_back({text.substr(size_t(run.offset), size_t(run.length)), run.role});
    return out;
}

struct Case {
    std::string text;
    std::vector<Token> expected;
};

TEST(JSONHighlighter, ColoursEachTokenByRole) {
    // The highlighter classifies tokens and does not check grammar. A string is a key when a colon
    // follows it after nothing but spaces or tabs, even inside an array; a line break in between
    // makes it a plain string. An unterminated string runs to the end of the text, across line
    // feeds. A number takes in digits, dots, signs and exponents loosely, so "1.2.3" is one run,
    // while "--1" gives "-" and then "-1".
    const std::vector<Case> cases = {
        {R"({"a": 1})", {{"{", P}, {R"("a")", K}, {":", P}, {"1", N}, {"}", P}}},
        {"{\"a\"  :1}", {{"{", P}, {R"("a")", K}, {":", P}, {"1", N}, {"}", P}}},
        {"{\"a\"\t:1}", {{"{", P}, {R"("a")", K}, {":", P}, {"1", N}, {"}", P}}},
        {"{\"a\"\n: 1}", {{"{", P}, {R"("a")", S}, {":", P}, {"1", N}, {"}", P}}},
        {"\"a\"\r:", {{R"("a")", S}, {":", P}}},
        {R"(["a": 1])", {{"[", P}, {R"("a")", K}, {":", P}, {"1", N}, {"]", P}}},
        {R"("a\"b": 2)", {{R"("a\"b")", K}, {":", P}, {"2", N}}},
        {R"("a\\" x)", {{R"("a\\")", S}, {"x", P}}},
        {R"("abc)", {{R"("abc)", S}}},
        {"\"ab\\", {{"\"ab\\", S}}},
        {"\"a\nb\"", {{"\"a\nb\"", S}}},
        {"\"a\"", {{"\"a\"", S}}},
        {"-", {{"-", P}}},
        {"+1", {{"+", P}, {"1", N}}},
        {".5", {{".", P}, {"5", N}}},
        {"--1", {{"-", P}, {"-1", N}}},
        {"-0.5e-3", {{"-0.5e-3", N}}},
        {"1.2.3 1-2 0e", {{"1.2.3", N}, {"1-2", N}, {"0e", N}}},
        {"0x1F", {{"0", N}, {"x", P}, {"1", N}, {"F", P}}},
        {"truex", {{"true", W}, {"x", P}}},
        {"fals", {{"f", P}, {"a", P}, {"l", P}, {"s", P}}},
        {"nul", {{"n", P}, {"u", P}, {"l", P}}},
        {"t", {{"t", P}}},
        {"true1 false null", {{"true", W}, {"1", N}, {"false", W}, {"null", W}}},
        {"\f\xC2\xA0", {{"\f", P}, {"\xC2\xA0", P}}},
        {"\xC3\xA9", {{"\xC3\xA9", P}}},
        {"\"\\\xC3\xA9\" 1", {{"\"\\\xC3\xA9\"", S}, {"1", N}}},
        // Non-BMP characters, inside a string and outside, keep the later runs aligned.
        {"[\"\xF0\x9F\x98\x80x\", \xF0\x9F\x90\xB1 , 12]",
         {{"[", P},
          {"\"\xF0\x9F\x98\x80x\"", S},
          {",", P},
          {"\xF0\x9F\x90\xB1", P},
          {",", P},
          {"12", N},
          {"]", P}}},
        {" \t\r\n", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tokens(c.text), c.expected);
    }
}

// Whatever the bytes, runs come in order, never overlap and stay inside the text, and every
// byte that is not whitespace is covered.
TEST(JSONHighlighter, RunsAreOrderedDisjointAndInRange) {
    // Bytes are drawn singly, so the multi-byte characters are mostly torn apart and the texts
    // include invalid UTF-8. The draw below uses sizeof minus 1 to leave out the terminating NUL.
    const char alphabet[] = "{}[],:\"\\ \t\n\r-+.eE0123456789truefalsenullx\xC3\xA9\xF0\x9F\x98\x80";
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    QRandomGenerator random(42);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        // The bound is exclusive: lengths are 0 to 39, the empty text included.
        const int length = random.bounded(40);
        for (int i = 0; i < length; ++i)
            text += alphabet[random.bounded(int(sizeof alphabet - 1))];
        SCOPED_TRACE(text);
        qsizetype covered = 0;
        // Where the previous run ended. The next run may start there but not before it, and the
        // bytes skipped in between must be whitespace.
        qsizetype end = 0;
        for (const HighlightRun& run : highlightRuns(QByteArrayView(text.data(), qsizetype(text.size())))) {
            ASSERT_GE(run.offset, end);
            ASSERT_GT(run.length, 0);
            ASSERT_LE(run.offset + run.length, qsizetype(text.size()));
            for (qsizetype i = end; i < run.offset; ++i)
                ASSERT_TRUE(std::string(" \t\n\r").find(text[size_t(i)]) != std::string::npos);
            end = run.offset + run.length;
            covered += run.length;
        }
        // The tail after the last run; with no runs at all, end is still 0 and the whole text must
        // be whitespace.
        for (size_t i = size_t(end); i < text.size(); ++i)
            ASSERT_TRUE(std::string(" \t\n\r").find(text[i]) != std::string::npos);
        ASSERT_LE(covered, qsizetype(text.size()));
    }
}

TEST(JSONHighlighter, StylesFollowRunsAndCancelStopsThePass) {
    // Byte 0 is the brace, 1 to 3 the key with its quotes, 4 the colon, 5 the space, 6 the
    // bracket, and "true" starts at 7.
    const QByteArray text = R"({"k": [true, "s"]})";
    const QByteArray styles = highlightStyles(text);
    ASSERT_EQ(styles.size(), text.size());
    EXPECT_EQ(styles[0], char(P));
    EXPECT_EQ(styles[1], char(K));
    EXPECT_EQ(styles[5], '\0'); // the space
    EXPECT_EQ(styles[7], char(W));

    // Four check intervals long, made of many short tokens, so the pass has to look at the flag
    // before it is through.
    const QByteArray big = QByteArray("1,").repeated(2 * kHighlightCancelCheckInterval);
    std::atomic<bool> cancelled{true};
    EXPECT_TRUE(highlightStyles(big, &cancelled).isNull());
    // A single unterminated token: a check made only between tokens would come after the whole
    // string had been scanned, so the flag must be read inside it too.
    const QByteArray longString = '"' + QByteArray(3 * kHighlightCancelCheckInterval, 'a');
    EXPECT_TRUE(highlightStyles(longString, &cancelled).isNull());
    // The same text with the flag cleared runs to its end, which shows that the null result came
    // from the flag and not from the size.
    cancelled = false;
    EXPECT_EQ(highlightStyles(big, &cancelled).size(), big.size());
}

// The role of every byte of `text`, from its runs.
QByteArray roleStyles(const QByteArray& text) {
    // Bytes outside the runs keep 0. Unlike highlightStyles, this puts no twins into long lines,
    // which makes it the reference for both kinds of line.
    QByteArray styles(text.size(), '\0');
    for (const HighlightRun& run : highlightRuns(text))
        styles.replace(run.offset, run.length, QByteArray(run.length, char(run.role)));
    return styles;
}

TEST(JSONHighlighter, LongLinesAlternateTwinStylesCharacterByCharacterAndShortLinesDoNot) {
    // A string token of exactly the limit keeps its one style; one byte more and it alternates.
    const QByteArray atLimit = '"' + QByteArray(kLongLineBytes - 2, 'a') + '"';
    const QByteArray overLimit = '"' + QByteArray(kLongLineBytes - 1, 'a') + '"';
    // Each record is 8 bytes, so with a limit that is a multiple of 8 the line is 6 bytes over it:
    // the opening bracket and "null]".
    const QByteArray records = '[' + QByteArray("{\"k\":1},").repeated(kLongLineBytes / 8) + "null]";
    const struct {
        const char* name;
        QByteArray separator;
        std::vector<QByteArray> lines;
    } cases[] = {
        {"LF", "\n", {"{\"a\": 1}", records, atLimit, "[true]"}},
        {"CR LF", "\r\n", {"{\"a\": 1}", overLimit, atLimit, "[true]"}},
        {"CR alone", "\r", {"[1]", records, "{\"b\": null}"}},
        {"the long line last, no line end", "\n", {"[1]", "", records}},
        {"one long line only", "\n", {records}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray text = c.lines.front();
        // Separators go between lines only, so the last line ends without one.
        for (size_t i = 1; i < c.lines.size(); ++i)
            text += c.separator + c.lines[i];
        const QByteArray styles = highlightStyles(text);
        ASSERT_EQ(styles.size(), text.size());
        qsizetype at = 0;
        for (const QByteArray& line : c.lines) {
            const QByteArray lineStyles = styles.mid(at, line.size());
            if (line.size() > kLongLineBytes) {
                // Taking the style modulo twin maps a role and its twin to the same value: role +
                // twin becomes role again. This checks the colours apart from the alternation.
                QByteArray folded = lineStyles;
                for (char& style : folded)
                    style = char(style % PaneStyle::twin);
                EXPECT_EQ(folded, roleStyles(line));
                // These lines are ASCII, so each byte is a character and must differ from the byte
                // before it, across token borders as well.
                for (qsizetype i = 1; i < line.size(); ++i)
                    ASSERT_NE(lineStyles[i], lineStyles[i - 1]) << "at " << i;
            } else {
                // Compared without folding, so a twin style in a line within the limit fails here,
                // even when a neighbouring line is over it.
                EXPECT_EQ(lineStyles, roleStyles(line)) << line.left(20).constData();
            }
            // Steps over the separator, one byte or two; its own styles are not compared.
            at += line.size() + c.separator.size();
        }
    }
}

TEST(JSONHighlighter, AnEditInALongLineChangesTheStylesOfTheEditedRunOnly) {
    // Each record is 15 bytes, which makes the line about one and a half times the limit.
    const QByteArray line = '[' + QByteArray("{\"k\":\"abcdef\"},").repeated(kLongLineBytes / 10) + "null]";
    // Between the "b" and the "c" of a string near the middle, so there are many runs on either
    // side of the edit.
    const qsizetype at = line.indexOf("abcdef", line.size() / 2) + 2;
    QByteArray edited = line;
    edited.insert(at, 'x');
    const QByteArray before = highlightStyles(line);
    // If twins were chosen by position in the line, one inserted byte would swap the styles of
    // every character after it. The comparisons below rule that out.
    const QByteArray after = highlightStyles(edited);
    // Up to the edit and after the edited string, the styles are those of before.
    const qsizetype afterString = edited.indexOf('"', at) + 1;
    EXPECT_EQ(after.left(at), before.left(at));
    // The inserted byte moved the rest by one, so the same character is found one place earlier in
    // the old styles.
    EXPECT_EQ(after.mid(afterString), before.mid(afterString - 1));
}

} // namespace
