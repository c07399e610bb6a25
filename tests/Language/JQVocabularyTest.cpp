/*
 * Checks the jq vocabulary in two ways: the builtin and format tables are compared with what a
 * running libjq reports, and the completion and cursor lookups with fixed answers. The engine side
 * goes through one helper that runs a filter on no input and hands back the outcome, whose text is
 * either parsed into a map or searched for an error message. A libjq with another set of builtins
 * therefore fails these tests until the tables follow it.
 */
#include "Kestrum/Language/JQVocabulary.h"
#include "Cinder/LibJQEngine.h"

#include <gtest/gtest.h>

#include <QMap>

namespace {

JQOutcome runWithNullInput(const QString& filter) {
    JQOptions options;
    options.inputMode = InputMode::nullInput;
    // Raw output leaves off the JSON quotes around strings, so the text can be split directly into
    // lines and words.
    options.raw = true;
    return LibJQEngine::run(filter, JQInput::text({}), options);
}

// The smallest arity of every builtin name, as libjq itself reports them.
QMap<QString, int> libjqBuiltins() {
    // Each entry has the form "name/arity". The filter groups entries by name and prints one line
    // per name with its smallest arity, so "limit/2" becomes "limit 2".
    const JQOutcome outcome = runWithNullInput(
        QStringLiteral(R"jq([[builtins] | flatten[] | split("/") | {name: .[0], arity: (.[1] | tonumber)}]
                          | group_by(.name)[] | "\(.[0].name) \(map(.arity) | min)")jq"));
    EXPECT_TRUE(outcome.isSuccess()) << outcome.text.toStdString();
    QMap<QString, int> result;
    // Splitting keeps empty pieces, so this relies on the text not ending in a newline: an empty
    // line would have no second part to read.
    for (const QString& line : outcome.text.split(u'\n')) {
        const QStringList parts = line.split(u' ');
        result.insert(parts.at(0), parts.at(1).toInt());
    }
    return result;
}

} // namespace

TEST(JQVocabularyTest, BuiltinTablesMatchTheEngine) {
    const QMap<QString, int> engine = libjqBuiltins();
    // Stops here if the engine's set of names has changed size, before the longer comparisons.
    ASSERT_EQ(engine.size(), 196);
    // QMap orders its keys as QString compares them, which is byte order for these ASCII names.
    EXPECT_EQ(builtinNames(), QStringList(engine.keys()));

    // The arity table holds just the names that cannot be called without arguments. A name that
    // also has a form with none has a smallest arity of 0 and is left out.
    QHash<QString, int> withArguments;
    for (auto it = engine.begin(); it != engine.end(); ++it) {
        if (it.value() >= 1)
            withArguments.insert(it.key(), it.value());
    }
    EXPECT_EQ(builtinArity(), withArguments);
}

TEST(JQVocabularyTest, EveryFormatIsOneTheEngineKnows) {
    ASSERT_EQ(formatNames().size(), 10);
    for (const QString& format : formatNames()) {
        SCOPED_TRACE(format.toStdString());
        // An unknown format compiles too and fails only when it runs, with this message.
        const JQOutcome outcome = runWithNullInput(QStringLiteral("[1] | %1").arg(format));
        // Some formats may fail on this input for other reasons; just the unknown-format message
        // counts against them.
        EXPECT_FALSE(outcome.text.contains(QLatin1String("is not a valid format")))
            << outcome.text.toStdString();
    }
    // The opposite case: here the message is expected, which shows that its absence in the loop
    // means something.
    EXPECT_TRUE(
        runWithNullInput(QStringLiteral("[1] | @base32")).text.contains(QLatin1String("not a valid format")));
}

TEST(JQVocabularyTest, PrefixFilters) {
    // An empty prefix gives the whole table, and matching respects case.
    EXPECT_EQ(builtinCompletions(u""), builtinNames());
    EXPECT_EQ(builtinCompletions(u"map"), QStringList({"map", "map_values"}));
    EXPECT_EQ(builtinCompletions(u"Map"), QStringList());
    EXPECT_EQ(builtinCompletions(u"I"), QStringList({"IN", "INDEX"}));
    EXPECT_EQ(formatCompletions(u"@"), formatNames());
    EXPECT_EQ(formatCompletions(u"@b"), QStringList({"@base64", "@base64d"}));
    EXPECT_EQ(formatCompletions(u"@cs"), QStringList({"@csv"}));
    EXPECT_EQ(formatCompletions(u"@u"), QStringList({"@uri", "@urid"}));

    EXPECT_EQ(builtinArity().value("select"), 1);
    EXPECT_EQ(builtinArity().value("limit"), 2);
    EXPECT_EQ(builtinArity().value("fma"), 3);
    EXPECT_FALSE(builtinArity().contains("keys"));
    EXPECT_FALSE(builtinArity().contains(".select"));
}

TEST(JQVocabularyTest, TokenBeforeCursor) {
    struct Case {
        QString text;
        qsizetype cursor;
        std::optional<FilterToken> token;
    };
    const QString quotedKey = QStringLiteral(R"(."first name".x)");
    const QString escapedQuote = QStringLiteral(R"(."a\"b")");
    // A token is its text, start and length, and ends at the cursor. In ".a | map(.b" with the
    // cursor at 11, the "(" at 8 ends the backward search, which gives ".b" from 9, length 2.
    // Spaces inside a quoted key do not break it. A cursor at 0, outside the text or just after a
    // space gives no token.
    const Case cases[] = {
        {".a | map(.b", 11, FilterToken{".b", 9, 2}},
        {".users[0].na", 12, FilterToken{".users[0].na", 0, 12}},
        {quotedKey, quotedKey.size(), FilterToken{quotedKey, 0, quotedKey.size()}},
        {escapedQuote, escapedQuote.size(), FilterToken{escapedQuote, 0, escapedQuote.size()}},
        {R"(.a | ."x\"y")", 12, FilterToken{R"(."x\"y")", 5, 7}},
        {"$lim", 4, FilterToken{"$lim", 0, 4}},
        {"@cs", 3, FilterToken{"@cs", 0, 3}},
        {"to-en", 5, FilterToken{"en", 3, 2}},
        {".a+.b", 5, FilterToken{".b", 3, 2}},
        {".a,.b", 2, FilterToken{".a", 0, 2}},
        {"x\"", 2, FilterToken{"x\"", 0, 2}},
        {QStringLiteral("\u00e9ke"), 3, FilterToken{"ke", 1, 2}},
        {".a", 0, std::nullopt},
        {".a", 3, std::nullopt},
        {".a", -1, std::nullopt},
        {".a ", 3, std::nullopt},
        {"", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " @" + std::to_string(c.cursor));
        EXPECT_EQ(tokenBeforeCursor(c.text, c.cursor), c.token);
    }
}
