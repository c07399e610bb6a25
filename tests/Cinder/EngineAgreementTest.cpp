// The in-process engine (libjq 1.8.2) and the system jq give the same outcome for the same
// filter, input and options, on cases where the two jq versions agree.
#include "Cinder/CLIEngine.h"
#include "Cinder/LibJQEngine.h"
#include "tests/Cinder/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace enginetest;

TEST(EngineAgreementTest, BothEnginesGiveTheSameOutcome) {
    if (!QFile::exists(CLIEngine::appleJQPath()))
        GTEST_SKIP() << "no system jq";
    const QString raw = testsupport::writeScratchFile("raw.txt", "one\ntwo");
    const QString two = testsupport::writeScratchFile("two.json", "1 [2]");
    using K = JQVariable::Kind;
    auto with = [](JQOptions opts, QList<JQVariable> variables) {
        opts.variables = std::move(variables);
        return opts;
    };
    struct Case {
        const char* filter;
        QByteArray input;
        JQOptions options;
    };
    const Case cases[] = {
        {".", R"({"b":[1,{"c":null}],"a":"x"})", options()},
        {".", R"({"b":[1,{"c":null}],"a":"x"})", options(InputMode::json, true)},
        {".", R"({"b":[1,{"c":null}],"a":"x"})", options(InputMode::json, false, false, true)},
        {".", R"({"b":[1,{"c":null}],"a":"x"})",
         options(InputMode::json, false, false, false, IndentStyle::tab())},
        {".", R"({"b":[1,{"c":null}],"a":"x"})",
         options(InputMode::json, false, false, false, IndentStyle::spaces(4))},
        {".", R"({"b":[1,{"c":null}],"a":"x"})",
         options(InputMode::json, true, false, false, IndentStyle::spaces(4))},
        {".", R"({"b":[1,{"c":null}],"a":"x"})",
         options(InputMode::json, true, false, false, IndentStyle::tab())},
        {".a, .b[0]", R"({"b":[1],"a":"  x  "})", options(InputMode::json, false, true)},
        {".[] | @tsv", R"([["","b"],["c","d"]])", options(InputMode::json, false, true)},
        {".+1", "1 2 3", options()},
        {"length", "1 [2] {\"a\":3}", options(InputMode::slurp)},
        {".", "a\n\nb\n", options(InputMode::raw)},
        {".", "a\r\nb", options(InputMode::raw)},
        {"[inputs]", "1 2", options(InputMode::nullInput, true)},
        {"[$s, $j, $r, $f]", "",
         with(options(InputMode::nullInput, true),
              {variable("s", K::string, "it's"), variable("j", K::json, R"({"k":[1]})"),
               variable("r", K::stringFile, raw), variable("f", K::jsonFile, two)})},
        {"$ARGS.named", "", with(options(InputMode::nullInput, true), {variable("x", K::string, "1")})},
        {"-1", "null", options()},
        {"-.a", R"({"a":2})", options()},
        {"empty", "1", options()},
        {"[1,2][]", "null", options()},
        {R"("é ✓ 😀")", "null", options(InputMode::json, false, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        const QString path = testsupport::writeScratchFile("input.json", c.input);
        const JQOutcome inProcess =
            LibJQEngine::run(QString::fromUtf8(c.filter), JQInput::file(path), c.options);
        const JQOutcome subprocess =
            CLIEngine::run(QString::fromUtf8(c.filter), path, c.options, CLIEngine::appleJQPath());
        EXPECT_EQ(inProcess.kind, JQOutcome::Kind::success) << inProcess.text.toStdString();
        EXPECT_EQ(subprocess.kind, inProcess.kind) << subprocess.text.toStdString();
        EXPECT_EQ(subprocess.text, inProcess.text);
    }
}

TEST(EngineAgreementTest, BothEnginesFailOnBadInput) {
    if (!QFile::exists(CLIEngine::appleJQPath()))
        GTEST_SKIP() << "no system jq";
    const QString missing = testsupport::scratchDir() + "/missing";
    using K = JQVariable::Kind;
    struct Case {
        const char* filter;
        QByteArray input;
        QList<JQVariable> variables;
    };
    const Case cases[] = {
        {".", "{\"a\":", {}},
        {".[", "1", {}},
        {"$j", "1", {variable("j", K::json, "{nope")}},
        {"$r", "1", {variable("r", K::stringFile, missing)}},
        {"$f", "1", {variable("f", K::jsonFile, missing)}},
        {"error(\"x\")", "1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        const QString path = testsupport::writeScratchFile("input.json", c.input);
        JQOptions opts = options();
        opts.variables = c.variables;
        EXPECT_TRUE(LibJQEngine::run(QString::fromUtf8(c.filter), JQInput::file(path), opts).isError());
        EXPECT_TRUE(
            CLIEngine::run(QString::fromUtf8(c.filter), path, opts, CLIEngine::appleJQPath()).isError());
    }
}

// A file variable that cannot be bound ends the run with the same message from either engine:
// one with no file chosen names the variable (the system jq is not started for it), and a file
// that does not parse gives jq's reason.
TEST(EngineAgreementTest, AFileVariableThatCannotBeBoundSaysWhyWithEitherEngine) {
    const QString mixed = testsupport::writeScratchFile("mixed.json", "{\"a\":1}\n{\"b\":2}\n{\"c\": 1x}\n");
    using K = JQVariable::Kind;
    struct Case {
        JQVariable variable;
        QString text;
        bool needsJQ;
    };
    const Case cases[] = {
        {variable("f", K::jsonFile, ""), "jq: No file chosen for --slurpfile f", false},
        {variable("r", K::stringFile, ""), "jq: No file chosen for --rawfile r", false},
        {variable("f", K::jsonFile, mixed),
         "jq: Bad JSON in --slurpfile f " + mixed + ": Invalid numeric literal at line 3, column 9", true},
    };
    const QString input = testsupport::writeScratchFile("input.json", "1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        JQOptions opts = options();
        opts.variables = {c.variable};
        const JQOutcome inProcess = LibJQEngine::run("$" + c.variable.name, JQInput::file(input), opts);
        EXPECT_TRUE(inProcess.isError());
        EXPECT_EQ(inProcess.text, c.text);
        const bool haveJQ = QFile::exists(CLIEngine::appleJQPath());
        if (c.needsJQ && !haveJQ)
            continue;
        const JQOutcome subprocess =
            CLIEngine::run("$" + c.variable.name, input, opts,
                           c.needsJQ ? CLIEngine::appleJQPath() : QStringLiteral("/nonexistent/jq"));
        EXPECT_TRUE(subprocess.isError());
        // The system jq 1.6 names itself by the path it was started with.
        if (c.needsJQ)
            EXPECT_TRUE(subprocess.text.endsWith(c.text.sliced(2))) << subprocess.text.toStdString();
        else
            EXPECT_EQ(subprocess.text, c.text);
    }
}

// An input that fails before the last one fails the run with either engine, though jq itself
// ends with 0 when a later input succeeds: each holds every failing input's line, in order.
TEST(EngineAgreementTest, BothEnginesFailOnAnInputBeforeTheLast) {
    if (!QFile::exists(CLIEngine::appleJQPath()))
        GTEST_SKIP() << "no system jq";
    const QString path =
        testsupport::writeScratchFile("ab.jsonl", "{\"a\":2}\n{\"a\":\"x\"}\n{\"a\":[]}\n{\"a\":5}\n");
    const QString filter = QStringLiteral(".a + 1");
    const QByteArray first = R"(string ("x") and number (1) cannot be added)";
    const QByteArray second = R"(array ([]) and number (1) cannot be added)";
    for (const JQOutcome& outcome :
         {LibJQEngine::run(filter, JQInput::file(path), options(InputMode::json, true)),
          CLIEngine::run(filter, path, options(InputMode::json, true), CLIEngine::appleJQPath())}) {
        EXPECT_TRUE(outcome.isError()) << outcome.text.toStdString();
        const QStringList lines = outcome.text.split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 2) << outcome.text.toStdString();
        EXPECT_TRUE(lines[0].startsWith("jq: error") && lines[0].endsWith(first)) << lines[0].toStdString();
        EXPECT_TRUE(lines[1].startsWith("jq: error") && lines[1].endsWith(second)) << lines[1].toStdString();
    }
}

namespace {

// A case of input handling where jq 1.8.2 and the system jq 1.6 print the same: the outcome's
// text is the output, or jq's error lines as its command line prints them reading the text as
// its standard input.
struct ReadCase {
    InputMode mode;
    const char* filter;
    QByteArray input;
    JQOutcome::Kind kind;
    QString text;
};

// Runs `c` in process (reading the text with jq's parser and with simdjson, with and without a
// document cache) and with the system jq when there is one, both reading the text as a window's.
void expectBothEnginesRead(const ReadCase& c) {
    SCOPED_TRACE(QStringLiteral("%1 %2 on %3")
                     .arg(rawValue(c.mode), QString::fromUtf8(c.filter),
                          QString::fromUtf8(c.input.left(40)).replace('\n', "⏎"))
                     .toStdString());
    const JQOptions opts = options(c.mode, true);
    for (const qsizetype threshold : {LibJQEngine::kFastParseThreshold, qsizetype(1)}) {
        LibJQEngine::setFastParseThreshold(threshold);
        const JQOutcome alone =
            LibJQEngine::run(QString::fromUtf8(c.filter), JQInput::utf8Text(c.input), opts);
        EXPECT_EQ(alone.kind, c.kind) << alone.text.toStdString();
        EXPECT_EQ(alone.text, c.text) << "threshold " << threshold;
        auto cache = std::make_shared<LibJQDocumentCache>();
        for (int again = 0; again < 2; ++again) {
            const JQOutcome cached =
                LibJQEngine::run(QString::fromUtf8(c.filter), JQInput::utf8Text(c.input), opts, cache, 1);
            EXPECT_EQ(cached.kind, c.kind) << cached.text.toStdString();
            EXPECT_EQ(cached.text, c.text) << "cached, threshold " << threshold;
        }
    }
    LibJQEngine::setFastParseThreshold(LibJQEngine::kFastParseThreshold);
    if (!QFile::exists(CLIEngine::appleJQPath()))
        return;
    const QString path = testsupport::writeScratchFile("read-case.json", c.input);
    const JQOutcome subprocess =
        CLIEngine::run(QString::fromUtf8(c.filter), path, opts, CLIEngine::appleJQPath(), {}, nullptr,
                       CLIEngine::InputFile::standardInput);
    EXPECT_EQ(subprocess.kind, c.kind) << subprocess.text.toStdString();
    EXPECT_EQ(subprocess.text, c.text) << "system jq";
}

} // namespace

// In null-input mode input and inputs read the text as jq -n reads its input: one document at a
// time, the documents before a bad one, then jq's parse error, raised in the filter (which may
// catch it); then the input has ended ("break", jq 1.8.2's word for it). A filter that reads
// nothing never meets the error.
TEST(EngineAgreementTest, NullInputReadsTheTextAsJQDashNDoes) {
    const auto E = JQOutcome::Kind::error;
    const auto S = JQOutcome::Kind::success;
    const InputMode N = InputMode::nullInput;
    const ReadCase cases[] = {
        {N, "[inputs]", "a\nb", E, "jq: error (at <stdin>:1): Invalid numeric literal at line 2, column 0"},
        {N, "[inputs]", "a\nb\nc\n", E,
         "jq: error (at <stdin>:1): Invalid numeric literal at line 2, column 0"},
        {N, "first(inputs)", "1 2 {bad", S, "1"},
        {N, "[limit(2; inputs)]", "1\n2\n}\n3\n", S, "[1,2]"},
        {N, "[inputs]", "1 2 {bad", E,
         "jq: error (at <stdin>:0): Invalid numeric literal at EOF at line 1, column 8"},
        {N, "[inputs]", "1\n2\n}\n3\n", E, "jq: error (at <stdin>:3): Unmatched '}' at line 3, column 1"},
        {N, "[inputs]", "[1,\n2]\n{\"a\":\n[}\n", E,
         "jq: error (at <stdin>:4): Unmatched '}' at line 4, column 2"},
        {N, "input", "", E, "jq: error (at <stdin>:0): break"},
        {N, "input", "  \n", E, "jq: error (at <stdin>:1): break"},
        {N, "input", "{bad", E,
         "jq: error (at <stdin>:0): Invalid numeric literal at EOF at line 1, column 4"},
        {N, "[try input catch ., try input catch ., try input catch ., try input catch .]", "1\n2 {bad", S,
         R"([1,2,"Invalid numeric literal at EOF at line 2, column 6","break"])"},
        {N, ".", "{bad", S, "null"},
        {N, "[inputs]", "1 2", S, "[1,2]"},
        {N, "error(\"x\")", "1", E, "jq: error (at <unknown>): x"},
        {N, "input | error(\"x\")", "1\n2\n", E, "jq: error (at <stdin>:1): x"},
    };
    for (const ReadCase& c : cases)
        expectBothEnginesRead(c);
}

// A byte order mark is a character like any other where jq keeps it: a raw line begins with it,
// and a text that begins with it (an output, a halt's message) keeps it, with either engine.
// jq's JSON parser passes over one at the start of the text.
TEST(EngineAgreementTest, AByteOrderMarkStaysWhereJQKeepsIt) {
    const QString mark(QChar(0xFEFF));
    const QByteArray text = "\xEF\xBB\xBF{\"a\":1}";
    const struct {
        const char* filter;
        InputMode mode;
        bool rawOutput;
        QByteArray input;
        JQOutcome::Kind kind;
        QString text;
    } cases[] = {
        {".", InputMode::raw, true, text, JQOutcome::Kind::success, mark + R"({"a":1})"},
        {".", InputMode::raw, false, text, JQOutcome::Kind::success, R"(")" + mark + R"({\"a\":1}")"},
        {".", InputMode::json, false, text, JQOutcome::Kind::success, R"({"a":1})"},
        {".", InputMode::slurp, false, text, JQOutcome::Kind::success, R"([{"a":1}])"},
        {R"("\ufeffx")", InputMode::slurp, true, "1", JQOutcome::Kind::success, mark + "x"},
        {R"("\ufeffx")", InputMode::nullInput, true, "", JQOutcome::Kind::success, mark + "x"},
        {R"("\ufeffstop" | halt_error)", InputMode::raw, false, text, JQOutcome::Kind::error, mark + "stop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " " + rawValue(c.mode).toStdString() +
                     (c.rawOutput ? " -r" : ""));
        const JQOptions opts = options(c.mode, true, c.rawOutput);
        std::vector<std::pair<const char*, JQOutcome>> outcomes{
            {"libjq", LibJQEngine::run(QString::fromUtf8(c.filter), JQInput::utf8Text(c.input), opts)}};
        if (QFile::exists(CLIEngine::appleJQPath())) {
            const QString path = testsupport::writeScratchFile("mark.txt", c.input);
            outcomes.emplace_back("system jq", CLIEngine::run(QString::fromUtf8(c.filter), path, opts,
                                                              CLIEngine::appleJQPath(), {}, nullptr,
                                                              CLIEngine::InputFile::standardInput));
        }
        for (const auto& [engine, outcome] : outcomes) {
            EXPECT_EQ(outcome.kind, c.kind) << engine << ": " << outcome.text.toStdString();
            EXPECT_EQ(outcome.text, c.text) << engine << ": " << outcome.text.toStdString();
        }
    }
}

// A window's text is what jq reads as its standard input, named "<stdin>" by input_filename with
// either engine in every input mode, once an input was read (null before, as with jq -n).
TEST(EngineAgreementTest, TheWindowsTextIsNamedAsStandardInput) {
    const auto S = JQOutcome::Kind::success;
    const ReadCase cases[] = {
        {InputMode::json, "[., input_filename]", "1\n2", S, "[1,\"<stdin>\"]\n[2,\"<stdin>\"]"},
        {InputMode::raw, "[., input_filename]", "a\nb\n", S, "[\"a\",\"<stdin>\"]\n[\"b\",\"<stdin>\"]"},
        {InputMode::slurp, "[., input_filename]", "1 2\n", S, "[[1,2],\"<stdin>\"]"},
        {InputMode::nullInput, "[input_filename, input, input_filename]", "1\n2\n", S,
         "[null,1,\"<stdin>\"]"},
    };
    for (const ReadCase& c : cases)
        expectBothEnginesRead(c);
}

// input_line_number and the place an error line names count the lines jq has read: in raw mode
// every line handed out ends with its line feed (but a last one without), a slurped text is read
// whole; JSON documents end where jq's reads of lines end.
TEST(EngineAgreementTest, LinesReadInEveryInputMode) {
    const auto E = JQOutcome::Kind::error;
    const auto S = JQOutcome::Kind::success;
    const ReadCase cases[] = {
        {InputMode::raw, "[., input_line_number]", "a\nb\nc\n", S,
         R"(["a",1])"
         "\n"
         R"(["b",2])"
         "\n"
         R"(["c",3])"},
        {InputMode::raw, "[., input_line_number]", "a\n\nb", S,
         R"(["a",1])"
         "\n"
         R"(["",2])"
         "\n"
         R"(["b",2])"},
        {InputMode::raw, "[., input, input_line_number]", "a\nb\nc\nd\n", S,
         R"(["a","b",2])"
         "\n"
         R"(["c","d",4])"},
        {InputMode::slurp, "input_line_number", "1\n2\n3\n", S, "3"},
        {InputMode::slurp, "input_line_number", "1\n2\n3", S, "2"},
        {InputMode::slurp, "input_line_number", "", S, "0"},
        {InputMode::json, "input_line_number", "1\n2\n3\n", S, "1\n2\n3"},
        {InputMode::nullInput, "[input, input_line_number]", "[1,\n2,\n3]\n", S, "[[1,2,3],3]"},
        {InputMode::nullInput, "[input, input_line_number, (try input catch .), input_line_number]",
         "[1,\n2]\n}", S, R"([[1,2],2,"Unmatched '}' at line 3, column 1",2])"},
        {InputMode::raw, "error(.)", "a\nb", E, "jq: error (at <stdin>:1): a\njq: error (at <stdin>:1): b"},
        {InputMode::raw, "[., input]", "a\nb\nc\n", E, "jq: error (at <stdin>:3): break"},
        {InputMode::slurp, "error(\"x\")", "1\n2\n", E, "jq: error (at <stdin>:2): x"},
        {InputMode::json, ".+1", "1\n\"x\"\n3\n", E,
         "jq: error (at <stdin>:2): string (\"x\") and number (1) cannot be added"},
        {InputMode::json, ".+1", "\"x\"\n\n\n3", E,
         "jq: error (at <stdin>:1): string (\"x\") and number (1) cannot be added"},
        {InputMode::json, "error", "{\"a\":1}\n", E, "jq: error (at <stdin>:1) (not a string): {\"a\":1}"},
    };
    for (const ReadCase& c : cases)
        expectBothEnginesRead(c);
}

// Only jq's own error lines for a failed input decide whether a run failed, never what a filter
// printed with debug or stderr, however much it looks like one: both engines agree on these, with
// the input read as a named file and as standard input (the system jq 1.6 prints a stderr text
// as JSON, jq 1.8.2 as it is; CLIEngineTest covers the latter). jq's own line may follow a stderr
// text on its line. NAME stands for the input's name as jq names it on each road.
TEST(EngineAgreementTest, DebugAndStderrTextsDecideNothing) {
    const auto E = JQOutcome::Kind::error;
    const auto S = JQOutcome::Kind::success;
    const QByteArray message = R"({"msg":"jq: error (at line 3): bad value"})";
    const struct {
        const char* filter;
        QByteArray input;
        JQOutcome::Kind kind;
        QString output;
    } cases[] = {
        {".msg | debug | length", message, S, "32"},
        {R"("jq: error (at x)\n" | stderr | empty)", message, S, ""},
        {R"("jq: error (at line 3): bad value" | stderr | length)", message, S, "32"},
        {R"("jq: error: x\n" | stderr | empty)", "1", S, ""},
        {R"("jq: error (at <stdin>)\njq: error (at <unknown>)\n" | stderr | empty)", "1", S, ""},
        {R"("jq: error (at <stdin>:x): y\n" | stderr | empty)", "1", S, ""},
        {R"("jq: error (at elsewhere.json:1): y\n" | stderr | empty)", "1", S, ""},
        {R"("jq: error (at <stdin>:1): x" | debug | empty)", "1", S, ""},
        {R"({"a": "\njq: error (at <unknown>): x\n"} | debug | .a | length)", "1", S, "29"},
        {R"(["jq: error (at <stdin>:0): x", "]\n"] | debug | empty)", "1", S, ""},
        {R"("[\"DEBUG:\",\"a\"]\n" | debug | stderr | empty)", "1", S, ""},
        {R"(debug | if . == 1 then error("x") else . end)", "1 2", E, {}},
        {R"(if . == 1 then ("progress " | stderr | error("x")) else . end)", "1 2", E, {}},
        {R"(if . == 1 then ("[\"DEBUG:\"," | stderr | error("x")) else . end)", "1 2", E, {}},
        {R"(if . == 1 then error({}) else . end)", "1 2", E, {}},
        {R"(if . == 1 then error("x") else debug end)", "1 2", E, {}},
        {R"("jq: error (at NAME:99): fake\n" | stderr | 1)", "1 2 3", S, "1\n1\n1"},
        {R"("jq: error (at NAME:2): fake\n" | stderr | empty)", "1 2 3", S, ""},
        {R"("x\njq: error (at NAME:99): fake\n" | stderr | empty)", "1 2 3", S, ""},
        {R"("jq: error (at NAME:99): fake" | stderr | empty)", "1 2 3", S, ""},
        {R"("jq: error (at <unknown>): fake" | stderr | empty)", "1 2 3", S, ""},
        {R"(["jq: error (at NAME:1): fake"] | stderr | empty)", "1 2 3", S, ""},
        {R"({"a": "\"jq: error (at NAME:1): fake"} | stderr | empty)", "1 2 3", S, ""},
        {R"(if . == 1 then ("jq: error (at NAME:1): y\n" | stderr | error("x")) else . end)", "1 2", E, {}},
        {R"(if . == 1 then ([1, "a"] | stderr | error("x")) else . end)", "1 2", E, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        const QString path = testsupport::writeScratchFile("texts.json", c.input);
        const QString filter = QString::fromUtf8(c.filter);
        const auto named = [&](const QString& name) { return QString(filter).replace("NAME", name); };
        std::vector<std::pair<const char*, JQOutcome>> outcomes{
            {"libjq", LibJQEngine::run(named(path), JQInput::file(path), options(InputMode::json, true))}};
        if (QFile::exists(CLIEngine::appleJQPath())) {
            outcomes.emplace_back(
                "system jq, file",
                CLIEngine::run(named(path), path, options(InputMode::json, true), CLIEngine::appleJQPath()));
            outcomes.emplace_back("system jq, standard input",
                                  CLIEngine::run(named("<stdin>"), path, options(InputMode::json, true),
                                                 CLIEngine::appleJQPath(), {}, nullptr,
                                                 CLIEngine::InputFile::standardInput));
        }
        for (const auto& [engine, outcome] : outcomes) {
            EXPECT_EQ(outcome.kind, c.kind) << engine << ": " << outcome.text.toStdString();
            if (c.kind == S) {
                EXPECT_EQ(outcome.text, c.output) << engine;
            }
        }
    }
}
