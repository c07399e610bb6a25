/*
 * Checks how a jq filter is cut into stages at its top-level pipes, and at which positions those
 * pipes lie. Pipes inside brackets, parentheses or strings, and the one in "|=", do not separate
 * stages.
 */
#include "Kestrum/Language/PipelineSplitter.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    QString filter;
    QList<PipelineStage> stages;
};

TEST(PipelineSplitter, SplitsAtTopLevelPipesOnly) {
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString quotedEmoji = QStringLiteral("\"") + emoji + QStringLiteral("\"");
    // Each stage pairs the filter from its beginning through that stage with the stage's own text,
    // both trimmed: the second stage of ".a | .b | .c" is ".a | .b" with ".b". A blank filter has
    // no stages, but a pipe with nothing on one side still gives an empty stage there, as in ".a
    // |".
    const QList<SplitCase> cases = {
        {".", {{".", "."}}},
        {"", {}},
        {" \n\t ", {}},
        {".a | .b | .c", {{".a", ".a"}, {".a | .b", ".b"}, {".a | .b | .c", ".c"}}},
        {"  .a|.b  ", {{".a", ".a"}, {".a|.b", ".b"}}},
        {"[.[] | .x] | length", {{"[.[] | .x]", "[.[] | .x]"}, {"[.[] | .x] | length", "length"}}},
        {"map(.a | .b)", {{"map(.a | .b)", "map(.a | .b)"}}},
        {"{a: (.x | .y)}", {{"{a: (.x | .y)}", "{a: (.x | .y)}"}}},
        {".a |= . + 1 | .b", {{".a |= . + 1", ".a |= . + 1"}, {".a |= . + 1 | .b", ".b"}}},
        {".a | = 1", {{".a", ".a"}, {".a | = 1", "= 1"}}},
        {"\"x|y\" | .", {{"\"x|y\"", "\"x|y\""}, {"\"x|y\" | .", "."}}},
        {"\"a\\\"|b\" | .", {{"\"a\\\"|b\"", "\"a\\\"|b\""}, {"\"a\\\"|b\" | .", "."}}},
        {"\"\\(.a | .b)\"", {{"\"\\(.a | .b)\"", "\"\\(.a | .b)\""}}},
        {".a) | .b", {{".a) | .b", ".a) | .b"}}},
        {".a | | .b", {{".a", ".a"}, {".a |", ""}, {".a | | .b", ".b"}}},
        {".a |", {{".a", ".a"}, {".a |", ""}}},
        {"| .a", {{"", ""}, {"| .a", ".a"}}},
        {".a # x | y", {{".a # x", ".a # x"}, {".a # x | y", "y"}}},
        {quotedEmoji + " | .", {{quotedEmoji, quotedEmoji}, {quotedEmoji + " | .", "."}}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.filter.toStdString());
        EXPECT_EQ(splitPipeline(c.filter), c.stages);
    }
}

TEST(PipelineSplitter, PipePositionsCountUtf16Units) {
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // The emoji takes two UTF-16 units, 1 and 2, so the closing quote is at 3, the space at 4 and
    // the pipe at 5. Counting code points would give 4.
    EXPECT_EQ(topLevelPipePositions(QStringLiteral("\"") + emoji + QStringLiteral("\" | .")),
              QList<qsizetype>{5});
    EXPECT_EQ(topLevelPipePositions(u".a | .b | .c"), (QList<qsizetype>{3, 8}));
    EXPECT_TRUE(topLevelPipePositions(u"").isEmpty());
    // A backslash as the last unit of an open string ends the scan without a fault.
    EXPECT_TRUE(topLevelPipePositions(u"\"abc\\").isEmpty());
    // An unclosed string runs to the end.
    EXPECT_TRUE(topLevelPipePositions(u"\"abc | .").isEmpty());
}

} // namespace
