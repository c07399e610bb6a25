#include "Kestrum/Language/Completion.h"
#include "Kestrum/Language/JQVocabulary.h"

#include <gtest/gtest.h>

namespace {

const QStringList kItemsIndex = {".items",        ".items[]",    ".items[].id",
                                 ".items[].name", ".itemsCount", ".total"};

QStringList candidatesAtEnd(const QString& text, const QStringList& pathIndex) {
    const std::optional<FilterToken> token = tokenBeforeCursor(text, text.size());
    return completionCandidates(token ? token->text : QString(), text, text.size(), pathIndex, {});
}

} // namespace

TEST(CompletionTest, PathCandidatesFollowTheContextAtTheCaret) {
    struct Case {
        QString text;
        QStringList pathIndex;
        QStringList expected;
    };
    const QStringList abIndex = {".a", ".a.x", ".b"};
    const Case cases[] = {
        {".items | map(.", kItemsIndex, {".id", ".name"}},
        {".items | map(.n", kItemsIndex, {".name"}},
        {"map(.", {".[]", ".[].id"}, {".id"}},
        {".a | select(.b == 1) | .", abIndex, {".x"}},
        {".a |= .", abIndex, abIndex},
        {"[.a, .", abIndex, abIndex},
        {"{a: .", abIndex, abIndex},
        {"sort_by(.", abIndex, abIndex},
        {R"(.a | select(.a == "(") | .)", abIndex, {".x"}},
        {R"(select(.a == "(") | .)", abIndex, abIndex},
        {".items | .[] | .", kItemsIndex, {".id", ".name"}},
        {".items[] | .", kItemsIndex, {".id", ".name"}},
        {".items | .", kItemsIndex, {}},
        {".a | keys | .", abIndex, abIndex},
        {".it", kItemsIndex, {".items", ".items[]", ".items[].id", ".items[].name", ".itemsCount"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(candidatesAtEnd(c.text, c.pathIndex), c.expected);
    }
}

// A path typed with an index of its own goes on as the elements' paths ("[]" in the index) do,
// and the candidates keep the index as typed: in the list, in the hint and on request.
TEST(CompletionTest, PathsAfterAnIndexCompleteAsAfterTheElements) {
    struct Case {
        QString text;
        QStringList pathIndex;
        QStringList expected;
    };
    const QStringList arrayIndex = {".[]", ".[].name", ".[].tags", ".[].tags[]", ".[].tags[].id"};
    const QStringList usersIndex = {".users", ".users[]", ".users[].name", ".users[].role"};
    const QStringList quotedIndex = {R"(."a[0]")", R"(."a[0]".x)", R"(.b[].c)"};
    const Case cases[] = {
        {".[0].na", arrayIndex, {".[0].name"}},
        {".[].na", arrayIndex, {".[].name"}},
        {".users[0].na", usersIndex, {".users[0].name"}},
        {".users[12].", usersIndex, {".users[12].name", ".users[12].role"}},
        {".users[0]", usersIndex, {".users[0]", ".users[0].name", ".users[0].role"}},
        {".[3].tags[0].", arrayIndex, {".[3].tags[0].id"}},
        {".[1].tags[].", arrayIndex, {".[1].tags[].id"}},
        // Only a whole index of digits counts; a quoted key's brackets are the key's own.
        {".[x].na", arrayIndex, {}},
        {".[0", arrayIndex, {}},
        {R"(."a[0]".)", quotedIndex, {R"(."a[0]".x)"}},
        {".b[7].", quotedIndex, {".b[7].c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(candidatesAtEnd(c.text, c.pathIndex), c.expected);
    }
    EXPECT_EQ(
        completionHint(QStringLiteral(".users[0].na"), usersIndex, {}, QStringLiteral(".users[0].na"), 12),
        "me");
    EXPECT_EQ(requestedCompletionCandidates(".[0].na", ".[0].na", 7, arrayIndex, {}),
              QStringList{".[0].name"});
}

TEST(CompletionTest, ContextsOfPipelinesAndCalls) {
    using CC = CompletionContext;
    EXPECT_EQ(completionContextPath(0, ".a", {}), CC::wholeInput());
    const QString mapText = ".items | map(.";
    EXPECT_EQ(completionContextPath(mapText.size(), mapText, stringLiteralRanges(mapText)),
              CC::atPath(".items[]"));
    EXPECT_EQ(enclosingCallContext(3, "map(.", {}), CC::atPath(".[]"));
    EXPECT_EQ(enclosingCallContext(0, "(.a", {}), CC::undetermined());
    EXPECT_EQ(enclosingCallContext(4, "1 + (.a", {}), CC::undetermined());

    EXPECT_EQ(extendContextPath(CC::atPath(".items"), ".[]"), CC::atPath(".items[]"));
    EXPECT_EQ(extendContextPath(CC::atPath(".items"), ".[].id"), CC::atPath(".items[].id"));
    EXPECT_EQ(extendContextPath(CC::wholeInput(), ".[] | .a"), CC::atPath(".[].a"));
    EXPECT_EQ(extendContextPath(CC::atPath(".a"), " . | select(.x) | .b "), CC::atPath(".a.b"));
    EXPECT_EQ(extendContextPath(CC::atPath(".a"), "  "), CC::atPath(".a"));
    EXPECT_EQ(extendContextPath(CC::undetermined(), ".a"), CC::undetermined());
    EXPECT_EQ(extendContextPath(CC::atPath(".a"), "map(.b)"), CC::undetermined());

    EXPECT_EQ(splitAtTopLevelPipes(R"(.a | select(.b | .c) | "|")"),
              QStringList({".a ", " select(.b | .c) ", R"( "|")"}));
}

// Calls inside calls, each with what stands between it and the caret.
TEST(CompletionTest, ContextsOfNestedCalls) {
    using CC = CompletionContext;
    struct Case {
        QString text;
        CompletionContext expected;
    };
    const Case cases[] = {
        {"map(map(.", CC::atPath(".[][]")},
        {".items | map(select(.x) | map(.", CC::atPath(".items[][]")},
        {".a | map(.b | select(.", CC::atPath(".a[].b")},
        {".a | map( .b | map(.", CC::atPath(".a[].b[]")},
        {"map((.", CC::undetermined()},
        {"map(( .a | .", CC::undetermined()},
        {"foo(map(.", CC::undetermined()},
        {"map(foo(.", CC::undetermined()},
        {".x | select(.y | [.", CC::undetermined()},
        {"map(.a) | map(.", CC::undetermined()},
        {".a | select(.b) | map(.", CC::atPath(".a[]")},
        {R"(.a | map("(" | .)", CC::undetermined()},
        {R"(.a | map(.b | "(" | .)", CC::undetermined()},
        {"select  (map (.", CC::atPath(".[]")},
        {"map(select(any(.", CC::atPath(".[][]")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(completionContextPath(c.text.size(), c.text, stringLiteralRanges(c.text)), c.expected);
    }

    // A filter may nest calls without end: 100,000 of them are read without a call per level.
    const QString deep = ".items | " + QString("select(").repeated(100'000) + "map(.";
    EXPECT_EQ(completionContextPath(deep.size(), deep, {}), CC::atPath(".items[]"));
    const QString maps = QString("map(").repeated(2'000) + ".";
    EXPECT_EQ(completionContextPath(maps.size(), maps, {}),
              CC::atPath(".[]" + QString("[]").repeated(1'999)));
}

TEST(CompletionTest, PlainPathsAndWholeCalls) {
    for (const char* path : {".a", ".a.b", ".a[]", ".[]", ".[].id", R"(."x y".z)", R"(."a\"b")", "._x9"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(simplePathExpression(QString::fromUtf8(path)));
    }
    for (const char* path :
         {"", ".", "..", ".[0]", ".a?", ".a.[]", ".a[1]", R"(."open)", ".1a", "a", ".a | .b"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(simplePathExpression(QString::fromUtf8(path)));
    }
    EXPECT_EQ(wholeCallName(u"select(.a > 1)"), "select");
    EXPECT_EQ(wholeCallName(u"select (.a)"), "select");
    EXPECT_EQ(wholeCallName(uR"jq(select(.a == ")"))jq"), "select");
    EXPECT_EQ(wholeCallName(u"map(.a) + 1"), std::nullopt);
    EXPECT_EQ(wholeCallName(u"f(.a) | g(.b)"), std::nullopt);
    EXPECT_EQ(wholeCallName(u"keys"), std::nullopt);
    EXPECT_EQ(wholeCallName(u"f("), std::nullopt);
}

TEST(CompletionTest, StringLiteralRanges) {
    EXPECT_EQ(stringLiteralRanges(R"(.a == "x" and "y\"z")"), QList<StringLiteralRange>({{6, 3}, {14, 6}}));
    EXPECT_EQ(stringLiteralRanges(R"(. + "open)"), QList<StringLiteralRange>({{4, 5}}));
    EXPECT_EQ(stringLiteralRanges(R"("a\)"), QList<StringLiteralRange>({{0, 3}}));
}

TEST(CompletionTest, VariablesFormatsAndBuiltins) {
    const QStringList variables = {"$a", "$limit"};
    EXPECT_EQ(completionCandidates("$l", "$l", 2, {}, variables), QStringList({"$limit"}));
    EXPECT_EQ(completionCandidates("$", "$", 1, {}, variables), variables);
    EXPECT_EQ(completionCandidates("@t", "@t", 2, {}, variables), QStringList({"@text", "@tsv"}));
    EXPECT_EQ(completionCandidates("ma", "ma", 2, {}, variables),
              QStringList({"map", "map_values", "match", "max", "max_by"}));
}

TEST(CompletionTest, OpeningTheListOnRequest) {
    const QStringList variables = {"$a", "$b"};
    EXPECT_EQ(requestedCompletionCandidates("", ".items | ", 9, kItemsIndex, variables), builtinNames());
    EXPECT_EQ(requestedCompletionCandidates("", ". ", 2, kItemsIndex, variables), kItemsIndex);
    EXPECT_EQ(requestedCompletionCandidates("", ".items | map(", 13, kItemsIndex, variables),
              QStringList({".id", ".name"}));
    EXPECT_EQ(requestedCompletionCandidates("$", "$", 1, kItemsIndex, variables), variables);
    EXPECT_EQ(requestedCompletionCandidates("map", "map", 3, kItemsIndex, variables),
              QStringList({"map", "map_values"}));

    EXPECT_TRUE(isRightAfterPipe(".a | ", 5));
    EXPECT_TRUE(isRightAfterPipe(".a |\t ", 6));
    EXPECT_TRUE(isRightAfterPipe("|", 1));
    EXPECT_FALSE(isRightAfterPipe(".a |= ", 6));
    EXPECT_FALSE(isRightAfterPipe(".a |\n", 5));
    EXPECT_FALSE(isRightAfterPipe("  ", 2));
}

TEST(CompletionTest, Hints) {
    struct Case {
        std::optional<QString> token;
        QStringList variables;
        QString hint;
    };
    const Case cases[] = {
        {"map_", {}, "values"},  {"ma", {}, ""},         {"@ba", {}, "se64"}, {"$l", {"$limit"}, "imit"},
        {"$", {"$a", "$b"}, ""}, {".", {}, ""},          {"@", {}, ""},       {"", {}, ""},
        {std::nullopt, {}, ""},  {"map_values", {}, ""}, {".it", {}, "ems"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token.value_or("<none>").toStdString());
        const QString text = c.token.value_or(QString());
        EXPECT_EQ(completionHint(c.token, kItemsIndex, c.variables, text, text.size()), c.hint);
    }
}

TEST(CompletionTest, CommonPrefixKeepsWholeCharacters) {
    EXPECT_EQ(commonPrefix({}), "");
    EXPECT_EQ(commonPrefix({"abc"}), "abc");
    EXPECT_EQ(commonPrefix({"abc", "abd", "x"}), "");
    EXPECT_EQ(commonPrefix({"map", "map_values"}), "map");
    // The two emoji share their first UTF-16 code unit; half of one is no prefix.
    EXPECT_EQ(commonPrefix({QStringLiteral(".\U0001F600a"), QStringLiteral(".\U0001F601b")}), ".");
    // An accent is part of its letter: "e" alone is not offered for "é" and "è".
    EXPECT_EQ(commonPrefix({QStringLiteral("xe\u0301"), QStringLiteral("xe\u0300")}), "x");
}
