/*
 * Checks what the filter editor offers at the caret, from reading the text before it to the list
 * and the inline hint. The text is first split into a token and a context, the path of the value
 * that reaches the caret; the context then picks entries from an index of the input's paths and
 * cuts them to what may be typed there. String literal ranges are passed along so that brackets
 * and pipes inside quotes do not count. The helpers for prefixes, calls and ranges are tested on
 * their own as well, since the list and the hint depend on such details.
 */
#include "Kestrum/Language/Completion.h"
#include "Kestrum/Language/JQVocabulary.h"

#include <gtest/gtest.h>

namespace {

// ".itemsCount" begins with the same letters as ".items" but is no child of it, so it may be
// offered for ".it" and not after ".items | map(.".
const QStringList kItemsIndex = {".items",        ".items[]",    ".items[].id",
                                 ".items[].name", ".itemsCount", ".total"};

// Puts the caret at the end of the text and offers no variables. A missing token is passed on as
// an empty one.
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
    // In ".items | map(." the caret sees one element, so the context is ".items[]" and
    // ".items[].id" is offered as ".id". The "|=" of an update is no pipe and leaves the whole
    // index on offer, and a "(" in quotes opens no call. ".items | ." offers nothing, because the
    // value there is the array and not its elements.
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
        {".a | keys | .", abIndex, {}},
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
    // Elements appear in an index as "[]" whatever their number, so a typed "[12]" has to be
    // matched against "[]".
    const QStringList arrayIndex = {".[]", ".[].name", ".[].tags", ".[].tags[]", ".[].tags[].id"};
    const QStringList usersIndex = {".users", ".users[]", ".users[].name", ".users[].role"};
    const QStringList quotedIndex = {R"(."a[0]")", R"(."a[0]".x)", R"(.b[].c)"};
    // ".users[12]." is looked up as ".users[].", which finds the name and role paths, and "[12]"
    // is then put back into both. With several indexes every one returns to its own place, as in
    // ".[3].tags[0].id".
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
    // The one match is ".users[0].name"; the 12 characters typed are taken off and "me" is left.
    EXPECT_EQ(
        completionHint(QStringLiteral(".users[0].na"), usersIndex, {}, QStringLiteral(".users[0].na"), 12),
        "me");
    EXPECT_EQ(requestedCompletionCandidates(".[0].na", ".[0].na", 7, arrayIndex, {}),
              QStringList{".[0].name"});
}

TEST(CompletionTest, ContextsOfPipelinesAndCalls) {
    using CC = CompletionContext;
    // Nothing stands before the caret, so the paths start at the input itself.
    EXPECT_EQ(completionContextPath(0, ".a", {}), CC::wholeInput());
    const QString mapText = ".items | map(.";
    EXPECT_EQ(completionContextPath(mapText.size(), mapText, stringLiteralRanges(mapText)),
              CC::atPath(".items[]"));
    // The number is the position of the opening bracket. With "map" before it the bracket leads to
    // the elements; a bare bracket at the start names no call and settles nothing by itself.
    EXPECT_EQ(enclosingCallContext(3, "map(.", {}), CC::atPath(".[]"));
    EXPECT_EQ(enclosingCallContext(0, "(.a", {}), CC::undetermined());
    EXPECT_EQ(enclosingCallContext(4, "1 + (.a", {}), CC::undetermined());

    // The dot before "[]" is dropped when a path is already there, giving ".items[]" and not
    // ".items.[]"; on the whole input it stays.
    EXPECT_EQ(extendContextPath(CC::atPath(".items"), ".[]"), CC::atPath(".items[]"));
    EXPECT_EQ(extendContextPath(CC::atPath(".items"), ".[].id"), CC::atPath(".items[].id"));
    EXPECT_EQ(extendContextPath(CC::wholeInput(), ".[] | .a"), CC::atPath(".[].a"));
    // select passes its input on unchanged, so it adds nothing to the path between "." and ".b".
    EXPECT_EQ(extendContextPath(CC::atPath(".a"), " . | select(.x) | .b "), CC::atPath(".a.b"));
    EXPECT_EQ(extendContextPath(CC::atPath(".a"), "  "), CC::atPath(".a"));
    EXPECT_EQ(extendContextPath(CC::undetermined(), ".a"), CC::undetermined());
    // map builds a new array, which no path in the index describes, so the context is lost from
    // here on; the last of these checks shows that a later step does not bring it back.
    EXPECT_EQ(extendContextPath(CC::atPath(".a"), "map(.b)"), CC::unknown());
    // An index becomes "[]" and the "?" is dropped, because neither changes which index entries
    // apply.
    EXPECT_EQ(extendContextPath(CC::wholeInput(), ".a[0] | .b?"), CC::atPath(".a[].b"));
    // A binding hands on the input it was given, so the path stays ".a" and does not become
    // ".a.b".
    EXPECT_EQ(extendContextPath(CC::atPath(".a"), ".b as $x"), CC::atPath(".a"));
    EXPECT_EQ(extendContextPath(CC::unknown(), ".a"), CC::unknown());

    // The pipe inside select's brackets and the one in quotes do not split, and the parts keep
    // their spaces.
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
    // The path grows from the outermost call inwards. In ".a | map(.b | select(." it goes from
    // ".a" to ".a[]" through map, to ".a[].b" through the step, and select leaves it there. A call
    // that is already closed counts as a step, so "map(.a) | map(." ends as unknown. An unfamiliar
    // call gives undetermined at the start, but unknown once a pipe or a map stands before it.
    const Case cases[] = {
        {"map(map(.", CC::atPath(".[][]")},
        {".items | map(select(.x) | map(.", CC::atPath(".items[][]")},
        {".a | map(.b | select(.", CC::atPath(".a[].b")},
        {".a | map( .b | map(.", CC::atPath(".a[].b[]")},
        {"map((.", CC::atPath(".[]")},
        {"map(( .a | .", CC::atPath(".[].a")},
        {"foo(map(.", CC::undetermined()},
        {"map(foo(.", CC::unknown()},
        {"foo(.", CC::undetermined()},
        {".x | foo(.", CC::unknown()},
        {".x | select(.y | [.", CC::atPath(".x.y")},
        {"[.a, {b: .", CC::wholeInput()},
        {"map(.a) | map(.", CC::unknown()},
        {".a | select(.b) | map(.", CC::atPath(".a[]")},
        {R"(.a | map("(" | .)", CC::unknown()},
        {R"(.a | map(.b | "(" | .)", CC::unknown()},
        {"select  (map (.", CC::atPath(".[]")},
        {"map(select(any(.", CC::atPath(".[][]")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(completionContextPath(c.text.size(), c.text, stringLiteralRanges(c.text)), c.expected);
    }

    // A filter may nest calls without end: 100,000 of them are read without a call per level.
    const QString deep = ".items | " + QString("select(").repeated(100'000) + "map(.";
    // The 100,000 selects leave ".items" as it is, and the one map at the end adds "[]".
    EXPECT_EQ(completionContextPath(deep.size(), deep, {}), CC::atPath(".items[]"));
    const QString maps = QString("map(").repeated(2'000) + ".";
    // The first map gives ".[]" and the other 1,999 add "[]" each.
    EXPECT_EQ(completionContextPath(maps.size(), maps, {}),
              CC::atPath(".[]" + QString("[]").repeated(1'999)));
}

// After a pipe the paths are those of what flows into it: a plain path before the pipe (with
// its indexes read as the elements' "[]") is followed, and past a step the paths cannot follow
// nothing is offered rather than the input's own top-level paths.
TEST(CompletionTest, AfterAPipePathsAreThoseOfWhatFlowsIn) {
    struct Case {
        QString text;
        QStringList expected;
    };
    // "meta" stands both at the top and under the users, so an answer taken from the wrong level
    // shows up.
    const QStringList index = {".meta",       ".meta.count",    ".meta.page",   ".repos",
                               ".repos[]",    ".repos[].id",    ".users",       ".users[]",
                               ".users[].id", ".users[].login", ".users[].meta"};
    // ".users[0] | .meta" has to find the user's own "meta", without the "count" and "page" of the
    // top-level one. A slice, length or keys gives a value the index does not describe, so the
    // list is empty. Inside brackets, an array, an object or a "then" branch the input is still
    // the user. After "as $u" it is the whole input again, hence the three ".meta" paths.
    const Case cases[] = {
        {".users[0] | .", {".id", ".login", ".meta"}},
        {".users[0] | .l", {".login"}},
        {".users[0] | .meta", {".meta"}},
        {".users[-1] | .l", {".login"}},
        {".users[0]? | .l", {".login"}},
        {".users[] | .l", {".login"}},
        {".users | .[3] | .l", {".login"}},
        {".users[2:4] | .", {}},
        {".users | length | .", {}},
        {".users[0] | keys | .", {}},
        {"[.users[]] | .", {}},
        {".users[0] | sort_by(.", {}},
        {".users[0] | [.id, .l", {".login"}},
        {".users[0] | {name: .l", {".login"}},
        {".users[0] | (.l", {".login"}},
        {".users[0] | if .id > 1 then (.l", {".login"}},
        {".users[0] | if .id > 1 then .l", {".login"}},
        {".users[0] as $u | .m", {".meta", ".meta.count", ".meta.page"}},
        {".meta | . as [$a, $b] | .c", {".count"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const std::optional<FilterToken> token = tokenBeforeCursor(c.text, c.text.size());
        EXPECT_EQ(
            requestedCompletionCandidates(token ? token->text : QString(), c.text, c.text.size(), index, {}),
            c.expected);
    }
    // No hint puts in what the filter could not end with: ".meta." is no filter.
    EXPECT_EQ(completionHint(QStringLiteral(".meta"), index, {}, QStringLiteral(".meta"), 5), "");
    // ".meta" and its two children share ".meta", so "ta" can be added without choosing between
    // them.
    EXPECT_EQ(completionHint(QStringLiteral(".me"), index, {}, QStringLiteral(".me"), 3), "ta");
    // The token is already a whole path here, so there is nothing to add even though the text
    // before it is longer.
    const QString picked = QStringLiteral(".users[0] | .meta");
    EXPECT_EQ(completionHint(QStringLiteral(".meta"), index, {}, picked, picked.size()), "");
}

TEST(CompletionTest, ACompletedPrefixEndsWhereAPathMayEnd) {
    struct Case {
        QString token;
        QStringList candidates;
        QString expected;
    };
    // The common text is cut back to where a filter could stop: ".meta.a" and ".meta.b" share
    // ".meta.", which becomes ".meta". ".users[]" and ".users2" share ".users", which may stand as
    // it is. The two quoted keys share an unclosed quote, so the result falls back to the typed
    // ".". Names that are not paths are cut at any letter, as "from" is.
    const Case cases[] = {
        {".me", {".meta.a", ".meta.b"}, ".meta"},
        {".meta", {".meta.a", ".meta.b"}, ".meta"},
        {".u", {".users[]", ".users[].id"}, ".users[]"},
        {".u", {".users[].id", ".users[].name"}, ".users[]"},
        {".u", {".users[]", ".users2"}, ".users"},
        {".", {R"(."a b")", R"(."a c")"}, "."},
        {".x", {".x[][]", ".x[].y"}, ".x[]"},
        {"ascii_", {"ascii_downcase", "ascii_upcase"}, "ascii_"},
        {"fro", {"from_entries", "fromdate", "fromdateiso8601", "fromjson"}, "from"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token.toStdString());
        EXPECT_EQ(completionPrefix(c.token, c.candidates), c.expected);
    }
}

TEST(CompletionTest, PlainPathsAndWholeCalls) {
    // A simple path is made of keys, quoted keys and "[]". Numbered indexes, "?", a lone dot and a
    // dot between a key and "[]" rule it out.
    for (const char* path : {".a", ".a.b", ".a[]", ".[]", ".[].id", R"(."x y".z)", R"(."a\"b")", "._x9"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(simplePathExpression(QString::fromUtf8(path)));
    }
    for (const char* path :
         {"", ".", "..", ".[0]", ".a?", ".a.[]", ".a[1]", R"(."open)", ".1a", "a", ".a | .b"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(simplePathExpression(QString::fromUtf8(path)));
    }
    // A name comes back when the bracket that opens after it closes at the very end of the text.
    // The ")" in quotes does not close the call, and text after the closing bracket or a bracket
    // left open gives no name.
    EXPECT_EQ(wholeCallName(u"select(.a > 1)"), "select");
    EXPECT_EQ(wholeCallName(u"select (.a)"), "select");
    EXPECT_EQ(wholeCallName(uR"jq(select(.a == ")"))jq"), "select");
    EXPECT_EQ(wholeCallName(u"map(.a) + 1"), std::nullopt);
    EXPECT_EQ(wholeCallName(u"f(.a) | g(.b)"), std::nullopt);
    EXPECT_EQ(wholeCallName(u"keys"), std::nullopt);
    EXPECT_EQ(wholeCallName(u"f("), std::nullopt);
}

TEST(CompletionTest, StringLiteralRanges) {
    // A range is a start and a length with the quotes counted in: "x" starts at 6 and takes 3. The
    // escaped quote does not end the second string, which takes 6.
    EXPECT_EQ(stringLiteralRanges(R"(.a == "x" and "y\"z")"), QList<StringLiteralRange>({{6, 3}, {14, 6}}));
    // A string still being typed reaches to the end of the text: from 4, five characters. The
    // backslash at the end in the next case must not carry the range past the text.
    EXPECT_EQ(stringLiteralRanges(R"(. + "open)"), QList<StringLiteralRange>({{4, 5}}));
    EXPECT_EQ(stringLiteralRanges(R"("a\)"), QList<StringLiteralRange>({{0, 3}}));
}

TEST(CompletionTest, VariablesFormatsAndBuiltins) {
    const QStringList variables = {"$a", "$limit"};
    // The first character of the token picks the source: "$" the variables, "@" the formats, a
    // letter the builtins.
    EXPECT_EQ(completionCandidates("$l", "$l", 2, {}, variables), QStringList({"$limit"}));
    EXPECT_EQ(completionCandidates("$", "$", 1, {}, variables), variables);
    EXPECT_EQ(completionCandidates("@t", "@t", 2, {}, variables), QStringList({"@text", "@tsv"}));
    EXPECT_EQ(completionCandidates("ma", "ma", 2, {}, variables),
              QStringList({"map", "map_values", "match", "max", "max_by"}));
}

TEST(CompletionTest, OpeningTheListOnRequest) {
    const QStringList variables = {"$a", "$b"};
    // With no token the place decides. Right after a pipe the builtins are listed, even though
    // ".items" has paths of its own; inside "map(" the paths of the elements are.
    EXPECT_EQ(requestedCompletionCandidates("", ".items | ", 9, kItemsIndex, variables), builtinNames());
    EXPECT_EQ(requestedCompletionCandidates("", ". ", 2, kItemsIndex, variables), kItemsIndex);
    EXPECT_EQ(requestedCompletionCandidates("", ".items | map(", 13, kItemsIndex, variables),
              QStringList({".id", ".name"}));
    EXPECT_EQ(requestedCompletionCandidates("$", "$", 1, kItemsIndex, variables), variables);
    EXPECT_EQ(requestedCompletionCandidates("map", "map", 3, kItemsIndex, variables),
              QStringList({"map", "map_values"}));

    // Spaces and tabs may stand between the pipe and the caret. A line break may not, and neither
    // may the "=" that makes the pipe part of an update.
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
    // The hint is what the candidates still share beyond the typed text. "ma" fits both "map" and
    // "match", which part right there, so it stays empty; the paths that fit ".it" share ".items",
    // which leaves "ems". A lone "$", "." or "@" gets no hint.
    const Case cases[] = {
        {"map_", {}, "values"},  {"ma", {}, ""},         {"@ba", {}, "se64"}, {"$l", {"$limit"}, "imit"},
        {"$", {"$a", "$b"}, ""}, {".", {}, ""},          {"@", {}, ""},       {"", {}, ""},
        {std::nullopt, {}, ""},  {"map_values", {}, ""}, {".it", {}, "ems"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token.value_or("<none>").toStdString());
        // A missing token is passed on as missing, and the text is then empty; both that and an
        // empty token must give no hint.
        const QString text = c.token.value_or(QString());
        EXPECT_EQ(completionHint(c.token, kItemsIndex, c.variables, text, text.size()), c.hint);
    }
}

TEST(CompletionTest, CommonPrefixKeepsWholeCharacters) {
    // No candidates give an empty prefix, and a single one is its own prefix. A name that begins
    // another, such as "map", is returned whole.
    EXPECT_EQ(commonPrefix({}), "");
    EXPECT_EQ(commonPrefix({"abc"}), "abc");
    EXPECT_EQ(commonPrefix({"abc", "abd", "x"}), "");
    EXPECT_EQ(commonPrefix({"map", "map_values"}), "map");
    // The two emoji share their first UTF-16 code unit; half of one is no prefix.
    EXPECT_EQ(commonPrefix({QStringLiteral(".\U0001F600a"), QStringLiteral(".\U0001F601b")}), ".");
    // An accent is part of its letter: "e" alone is not offered for "é" and "è".
    EXPECT_EQ(commonPrefix({QStringLiteral("xe\u0301"), QStringLiteral("xe\u0300")}), "x");
}
