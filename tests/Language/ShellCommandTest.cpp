/*
 * Checks the jq command line made from a set of options and a filter, along with the helpers that
 * pick an export format and recognise JSON text. Command lines are compared as text first, then
 * given to a real /bin/sh to see that its words come out as they went in. The remaining tests are
 * tables of inputs and expected answers, and need no shell.
 */
#include "Kestrum/Language/ShellCommand.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

JQVariable variable(const QString& name, const QString& value,
                    JQVariable::Kind kind = JQVariable::Kind::string) {
    JQVariable v;
    v.name = name;
    v.value = value;
    v.kind = kind;
    return v;
}

// The words a POSIX shell makes of `commandLine` once "jq" and the placeholder are taken off.
QStringList shellWords(const QString& commandLine, const QString& workingDirectory) {
    // The placeholder has to come off before the shell sees the line, since "<" and ">" would be
    // taken as redirections.
    const QString prefix = QStringLiteral("jq ");
    const QString suffix = QStringLiteral(" <input.json>");
    EXPECT_TRUE(commandLine.startsWith(prefix) && commandLine.endsWith(suffix)) << commandLine.toStdString();
    const QString words = commandLine.mid(prefix.size(), commandLine.size() - prefix.size() - suffix.size());
    QProcess shell;
    shell.setWorkingDirectory(workingDirectory);
    // printf repeats its format for each word, so every word ends in a NUL. Words that are empty
    // or hold newlines can still be told apart, which splitting on lines could not do.
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s\\0' ") + words});
    EXPECT_TRUE(shell.waitForFinished(10000));
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    QStringList result = QString::fromUtf8(shell.readAllStandardOutput()).split(QChar(0));
    result.removeLast(); // after the last NUL
    return result;
}

} // namespace

TEST(ShellCommandTest, CommandLines) {
    JQOptions compactRaw;
    compactRaw.compact = true;
    compactRaw.raw = true;
    JQOptions everything = compactRaw;
    everything.sortKeys = true;
    everything.inputMode = InputMode::slurp;
    everything.variables = {variable("n", "1", JQVariable::Kind::json),
                            variable("f", "/tmp/a b.json", JQVariable::Kind::jsonFile)};
    JQOptions indented;
    indented.indent = IndentStyle::spaces(4);
    JQOptions tabbed;
    tabbed.indent = IndentStyle::tab();
    JQOptions greeting;
    greeting.variables = {variable("greeting", "it's")};

    struct Case {
        JQOptions options;
        QString filter;
        QString expected;
    };
    // Default options add no flags. A single quote inside a quoted word closes the quotes, adds an
    // escaped quote and opens them again, so "it's" becomes 'it'\''s'. An empty filter is still
    // written as '' to keep its place on the line.
    const Case cases[] = {
        {JQOptions{}, ".", "jq '.' <input.json>"},
        {compactRaw, ".", "jq -c -r '.' <input.json>"},
        {everything, ".a", "jq -c -r -S -s --argjson n '1' --slurpfile f '/tmp/a b.json' '.a' <input.json>"},
        {indented, ".", "jq --indent 4 '.' <input.json>"},
        {tabbed, ".", "jq --tab '.' <input.json>"},
        {greeting, ".", R"(jq --arg greeting 'it'\''s' '.' <input.json>)"},
        {JQOptions{}, ".a's", R"(jq '.a'\''s' <input.json>)"},
        {JQOptions{}, "", "jq '' <input.json>"},
        // jq would read a leading "-" as an option; the engine shields it with a space, and so does the
        // command.
        {JQOptions{}, "-1", "jq ' -1' <input.json>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(jqCommandLine(c.options, c.filter), c.expected);
    }
}

TEST(ShellCommandTest, QuotedWordsReachTheProgramUnchangedAndRunNothing) {
    const QString folder = testsupport::scratchDir();
    // The two touch commands would leave files in the scratch folder, the shell's working
    // directory, if the quoting let them run. No value starts with "-", so the filter gets no
    // shielding space and must come back exactly as given.
    const QStringList values = {
        "it's", "$(touch ran1)", "`touch ran2`", "a\nb\n", "ends with \\", "'", "''\\'", "$HOME * ? [a]", "",
    };
    for (const QString& value : values) {
        SCOPED_TRACE(value.toStdString());
        JQOptions options;
        options.variables = {variable("v", value)};
        // Each value is used twice, as a variable's value and as the filter, so both places on the
        // command line are tested.
        EXPECT_EQ(shellWords(jqCommandLine(options, value), folder),
                  QStringList({"--arg", "v", value, value}));
    }
    // Looks for what ran1 or ran2 would have left behind.
    EXPECT_TRUE(QDir(folder).entryList({"ran*"}).isEmpty());
}

TEST(ShellCommandTest, OutputFormatOfAFilter) {
    struct Case {
        QString filter;
        std::optional<OutputFormat> format;
    };
    // The last format that is recognised wins: "@csv, @tsv" gives tsv, while in ".a | @sh | @foo"
    // the unknown @foo leaves sh standing. Names inside string literals do not count, and an
    // unclosed string hides everything up to the end. Names are matched whole and by case, so
    // "@urid" is not taken for "@uri".
    const Case cases[] = {
        {".[] | @csv", OutputFormat::csv},
        {"@csv, @tsv", OutputFormat::tsv},
        {".x | @text", std::nullopt},
        {"@urid", std::nullopt},
        {"@base32d", OutputFormat::base64},
        {"@base64", OutputFormat::base64},
        {R"(.a | "@json")", std::nullopt},
        {R"(@html "x \(.a) @json")", OutputFormat::html},
        {R"("a\"@sh" | @uri)", OutputFormat::uri},
        {"@CSV", std::nullopt},
        {".a | @sh | @foo", OutputFormat::sh},
        {R"(@json | "abc\)", OutputFormat::json},
        {"@", std::nullopt},
        {".", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter.toStdString());
        EXPECT_EQ(outputFormatInFilter(c.filter), c.format);
    }
    // This lookup takes the bare name, without the "@" that a filter has.
    EXPECT_EQ(outputFormatForName(u"json"), OutputFormat::json);
    EXPECT_EQ(outputFormatForName(u"text"), std::nullopt);
    EXPECT_EQ(outputFormatForName(u"@csv"), std::nullopt);
}

TEST(ShellCommandTest, ExportTypes) {
    // Plain text comes last in each list, after the format's own type where it has one.
    const ExportContentType plain{"text/plain", "txt"};
    EXPECT_EQ(exportContentTypes(OutputFormat::json),
              QList<ExportContentType>({{"application/json", "json"}, plain}));
    EXPECT_EQ(exportContentTypes(OutputFormat::csv), QList<ExportContentType>({{"text/csv", "csv"}, plain}));
    EXPECT_EQ(exportContentTypes(OutputFormat::tsv),
              QList<ExportContentType>({{"text/tab-separated-values", "tsv"}, plain}));
    EXPECT_EQ(exportContentTypes(OutputFormat::html),
              QList<ExportContentType>({{"text/html", "html"}, plain}));
    EXPECT_EQ(exportContentTypes(OutputFormat::sh),
              QList<ExportContentType>({{"application/x-shellscript", "sh"}, plain}));
    // These three have no type of their own, so plain text is the single choice.
    for (OutputFormat format : {OutputFormat::text, OutputFormat::uri, OutputFormat::base64})
        EXPECT_EQ(exportContentTypes(format), QList<ExportContentType>({plain}));
}

TEST(ShellCommandTest, LooksLikeJSON) {
    struct Case {
        QString text;
        bool json;
    };
    // The text must be exactly one JSON value, with whitespace allowed around it: "1\n2" holds two
    // and is refused. The cases with a huge number beside a malformed one, such as 01 or .5, make
    // sure that accepting the first does not let the second through.
    const Case cases[] = {
        {" \n{\"a\": [1, 2]}\n ", true},
        {"hello", false},
        {"42", true},
        {"-1.5e3", true},
        {"null", true},
        {"\"lone\"", true},
        {"nan", false},
        {"01", false},
        {"1\n2", false},
        {"{\"a\": 1,}", false},
        {"", false},
        {" \n\t ", false},
        {"[\"\u00e9\"]", true},
        // Numbers beyond 64 bits are JSON too; jq's laxer reader never decides alone.
        {"100000000000000000000000000001", true},
        {"{\"big\": [-100000000000000000000000000001, 1e999, \"01\"]}", true},
        {"[100000000000000000000000000001, 01]", false},
        {"[100000000000000000000000000001, .5]", false},
        {"[100000000000000000000000000001, 1.]", false},
        {"[100000000000000000000000000001] [1]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(looksLikeJSON(c.text), c.json);
    }
    // Long text is taken on its first character alone.
    const QString longLines = QStringLiteral("1\n").repeated(600'000);
    // This is 1,200,000 characters of many separate values, which would be refused in a short text
    // like "1\n2". It passes because "1" can begin a JSON value; the "x" put in front below
    // cannot.
    EXPECT_TRUE(looksLikeJSON(longLines));
    EXPECT_FALSE(looksLikeJSON(u'x' + longLines));
}
