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
