#include "Cinder/LibJQEngine.h"
#include "Cinder/CLIEngine.h"
#include "Cinder/JQHome.h"
#include "Cinder/RunMemory.h"
#include "tests/Cinder/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <thread>

using namespace enginetest;

namespace {

JQOutcome run(const QString& filter, const QByteArray& input, const JQOptions& opts = options()) {
    return LibJQEngine::run(filter, JQInput::utf8Text(input), opts);
}

void expectOutcome(const JQOutcome& outcome, JQOutcome::Kind kind, const QString& text) {
    EXPECT_EQ(outcome.kind, kind) << outcome.text.toStdString();
    EXPECT_EQ(outcome.text, text);
}

} // namespace

TEST(LibJQEngineTest, OutputsAndInputModes) {
    struct Case {
        const char* filter;
        QByteArray input;
        JQOptions options;
        QString text;
    };
    const Case cases[] = {
        {".+1", "1 2 3", options(), "2\n3\n4"},
        {".", R"({"b":1,"a":[1]})", options(InputMode::json, false, false, true, IndentStyle::spaces(4)),
         "{\n    \"a\": [\n        1\n    ],\n    \"b\": 1\n}"},
        {".", R"({"b":1,"a":[1]})", options(InputMode::json, true, false, true), R"({"a":[1],"b":1})"},
        {".", R"({"a":[1]})", options(InputMode::json, false, false, false, IndentStyle::tab()),
         "{\n\t\"a\": [\n\t\t1\n\t]\n}"},
        // Compact wins over any indentation, as with jq -c.
        {".", R"({"a":[1]})", options(InputMode::json, true, false, false, IndentStyle::spaces(4)),
         R"({"a":[1]})"},
        // Only the final line breaks are dropped: raw output keeps its blanks.
        {R"("  x  ")", "null", options(InputMode::json, false, true), "  x  "},
        {R"(["","b"] | @tsv)", "null", options(InputMode::json, false, true), "\tb"},
        {R"("a\n\n")", "null", options(InputMode::json, false, true), "a"},
        {"[1]", "null", options(InputMode::json, true, true), "[1]"},
        {"empty", "1", options(), ""},
        {".", "", options(), ""},
        {".", " \n\t", options(), ""},
        {"1, 2, halt", "null", options(), "1\n2"},
        {"debug", "1", options(), "1"},
        {"[., input]", "1 2 3 4", options(InputMode::json, true), "[1,2]\n[3,4]"},
        {".", "1 2", options(InputMode::slurp, true), "[1,2]"},
        {".", "", options(InputMode::slurp, true), "[]"},
        {"[inputs]", R"({"a":1} {"b":2})", options(InputMode::nullInput, true), R"([{"a":1},{"b":2}])"},
        {".", "a\n\nb\n", options(InputMode::raw, true), "\"a\"\n\"\"\n\"b\""},
        // Every LF ends a line; a CR before it stays in the line, as with jq -R.
        {".", "a\r\nb\r\n", options(InputMode::raw, true), "\"a\\r\"\n\"b\\r\""},
        {".", "", options(InputMode::raw, true), ""},
        {"[have_decnum, 100000000000000000001]", "null", options(InputMode::json, true),
         "[true,100000000000000000001]"},
        {"-1", "null", options(), "-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        const JQOutcome outcome = run(QString::fromUtf8(c.filter), c.input, c.options);
        expectOutcome(outcome, JQOutcome::Kind::success, c.text);
    }
}

TEST(LibJQEngineTest, ErrorsAndHalts) {
    const auto E = JQOutcome::Kind::error;
    const auto S = JQOutcome::Kind::success;
    struct Case {
        const char* filter;
        QByteArray input;
        JQOutcome::Kind kind;
        QString text;
    };
    const Case cases[] = {
        // Any input that ends with jq's error fails the run, whatever the inputs after it do;
        // every such input's line is kept, in order, among the other messages. Each names where
        // the input stood as jq's command line does (a window's text is jq's standard input).
        {".+1", R"(1 "a" 3)", E, "jq: error (at <stdin>:0): string (\"a\") and number (1) cannot be added"},
        {".+1", R"(1 "a")", E, "jq: error (at <stdin>:0): string (\"a\") and number (1) cannot be added"},
        {".+1", R"("a" 2 "b" 4)", E,
         "jq: error (at <stdin>:0): string (\"a\") and number (1) cannot be added\n"
         "jq: error (at <stdin>:0): string (\"b\") and number (1) cannot be added"},
        {"debug | .+1", R"("a" 2)", E,
         "[\"DEBUG:\",\"a\"]\njq: error (at <stdin>:0): string (\"a\") and number (1) cannot be "
         "added\n[\"DEBUG:\",2]"},
        {".[0]", R"([1] {} [3])", E, "jq: error (at <stdin>:0): Cannot index object with number (0)"},
        // A halt's own outcome stands; a halt with code 0 does not make a success of a run whose
        // earlier input failed.
        {"if . == 3 then halt else .+1 end", R"(1 "a" 3 4)", E,
         "jq: error (at <stdin>:0): string (\"a\") and number (1) cannot be added"},
        {"if . == 3 then halt_error(5) else .+1 end", R"("a" 3)", E,
         "jq: error (at <stdin>:0): string (\"a\") and number (1) cannot be added\n3"},
        {"if . == 3 then halt else .+1 end", R"(1 3 "a")", S, "2"},
        {R"(debug, error("x"))", "1", E, "[\"DEBUG:\",1]\njq: error (at <stdin>:0): x"},
        {R"(stderr | error("y"))", R"("s")", E, "s\njq: error (at <stdin>:0): y"},
        {R"(error({"a":1}))", "1", E, R"(jq: error (at <stdin>:0) (not a string): {"a":1})"},
        {"halt_error(1)", R"("bye\n")", E, "bye"},
        {"1, halt_error(0)", R"("s")", S, "1"},
        {"null | halt_error(2)", "1", E, "null"},
        {"{} | halt_error(3)", "1", E, "{}"},
        {R"("" | halt_error(4))", "1", E, "jq: exit code 4"},
        {".", "[1,", E, "jq: parse error: Unfinished JSON term at EOF at line 1, column 3"},
        {".", "1 {", E, "jq: parse error: Unfinished JSON term at EOF at line 1, column 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        expectOutcome(run(QString::fromUtf8(c.filter), c.input), c.kind, c.text);
    }
    // A parse error in slurp mode runs nothing.
    EXPECT_TRUE(run(QStringLiteral("error(\"ran\")"), "1 [", options(InputMode::slurp))
                    .text.startsWith("jq: parse error: "));
}

// An input that fails in the middle fails the run whether the documents are read one at a time
// or kept between runs (a process's runs, which leave their memory to its exit, are run-filter's
// tests).
TEST(LibJQEngineTest, AnInputInTheMiddleThatFailsFailsTheRun) {
    const QByteArray text = "{\"a\":2}\n{\"a\":\"x\"}\n{\"a\":5}\n";
    const QString filter = QStringLiteral(".a + 1");
    const QString line =
        QStringLiteral("jq: error (at <stdin>:2): string (\"x\") and number (1) cannot be added");
    const JQOptions compact = options(InputMode::json, true);
    expectOutcome(run(filter, text, compact), JQOutcome::Kind::error, line);
    auto cache = std::make_shared<LibJQDocumentCache>();
    for (int again = 0; again < 2; ++again)
        expectOutcome(LibJQEngine::run(filter, JQInput::utf8Text(text), compact, cache, 1),
                      JQOutcome::Kind::error, line);
}

// A window's text has no file: it stands for jq's standard input, so input_filename gives
// "<stdin>" once an input was read (null before, as with jq -n), and input_line_number gives the
// lines jq would have read, as jq 1.8.2 counts them, whether the documents are read one at a
// time or were parsed beforehand (a large input's, kept between runs), by jq's parser or by
// simdjson. jq's build configuration is every program's, outside $ARGS.named as with jq.
TEST(LibJQEngineTest, InputBuiltinsAnswerForATextWithoutAFile) {
    const QByteArray text = "1\n2\n\n[3,\n4]\n5";
    const struct {
        const char* filter;
        JQOptions options;
        QString out;
    } cases[] = {
        {"[., input_filename, input_line_number]", options(InputMode::json, true),
         "[1,\"<stdin>\",1]\n[2,\"<stdin>\",2]\n[[3,4],\"<stdin>\",5]\n[5,\"<stdin>\",5]"},
        {"[input_filename, input, input_filename]", options(InputMode::nullInput, true),
         "[null,1,\"<stdin>\"]"},
        {"[., input_filename]", options(InputMode::raw, true),
         "[\"1\",\"<stdin>\"]\n[\"2\",\"<stdin>\"]\n[\"\",\"<stdin>\"]\n"
         "[\"[3,\",\"<stdin>\"]\n[\"4]\",\"<stdin>\"]\n[\"5\",\"<stdin>\"]"},
        {"input_filename", options(InputMode::slurp, true), "\"<stdin>\""},
        {"[input_line_number, ([inputs] | length), input_line_number]", options(InputMode::json, true),
         "[1,3,5]"},
        {"select(. == 5) | input_line_number", options(InputMode::json, true), "5"},
        {"[input_line_number, input, input_line_number, ([inputs] | length), input_line_number]",
         options(InputMode::nullInput, true), "[0,1,1,3,5]"},
    };
    // Texts of one document (kept whole, never read again for their line): the document ends
    // where the text's last value ends.
    const struct {
        QByteArray text;
        const char* value;
        int line;
    } single[] = {{"[1,\n2]\n\n", "[1,2]", 2},
                  {"{\"a\":\n1}", "{\"a\":1}", 1},
                  {"3\n", "3", 1},
                  {"\n\n\"s\"\n", "\"s\"", 3}};
    for (const auto& c : single) {
        SCOPED_TRACE(c.text.toStdString());
        expectOutcome(run(QStringLiteral("[input_line_number, input, input_line_number]"), c.text,
                          options(InputMode::nullInput, true)),
                      JQOutcome::Kind::success, QStringLiteral("[0,%1,%2]").arg(c.value).arg(c.line));
        auto cache = std::make_shared<LibJQDocumentCache>();
        expectOutcome(LibJQEngine::run(QStringLiteral("input_line_number"), JQInput::utf8Text(c.text),
                                       options(InputMode::json, true), cache, 1),
                      JQOutcome::Kind::success, QString::number(c.line));
    }
    for (const auto& c : cases) {
        for (const qsizetype threshold : {LibJQEngine::kFastParseThreshold, qsizetype(1)}) {
            SCOPED_TRACE(std::string(c.filter) + (threshold == 1 ? " simdjson" : " jq"));
            LibJQEngine::setFastParseThreshold(threshold);
            const QString program = QString::fromUtf8(c.filter);
            expectOutcome(run(program, text, c.options), JQOutcome::Kind::success, c.out);
            auto cache = std::make_shared<LibJQDocumentCache>();
            for (int again = 0; again < 2; ++again)
                expectOutcome(LibJQEngine::run(program, JQInput::utf8Text(text), c.options, cache, 1),
                              JQOutcome::Kind::success, c.out);
        }
    }
    LibJQEngine::setFastParseThreshold(LibJQEngine::kFastParseThreshold);
    for (const InputMode mode : {InputMode::raw, InputMode::slurp})
        EXPECT_TRUE(run(QStringLiteral("input_line_number"), text, options(mode)).isSuccess());
    expectOutcome(run(QStringLiteral("[($JQ_BUILD_CONFIGURATION | type), ($ARGS.named | length)]"), "null",
                      options(InputMode::json, true)),
                  JQOutcome::Kind::success, "[\"string\",0]");
}

TEST(LibJQEngineTest, CompileErrorsNeverCrash) {
    for (const char* filter : {".[", "foo(", "-", "import \"a\" as a {search: \"$ORIGIN/x\"}; .",
                               "include \"nothing\"; .", "import \"x\" as $x; $x", "$undefined"}) {
        SCOPED_TRACE(filter);
        const JQOutcome outcome = run(QString::fromUtf8(filter), "1");
        EXPECT_TRUE(outcome.isError());
        EXPECT_TRUE(outcome.text.startsWith("jq: error")) << outcome.text.toStdString();
        EXPECT_TRUE(outcome.text.contains("compile error")) << outcome.text.toStdString();
    }
}

TEST(LibJQEngineTest, ModulesBesideTheSearchPathLoad) {
    testsupport::writeScratchFile("m.jq", "def twice: . * 2;");
    const QString filter =
        QStringLiteral("import \"m\" as m {search: \"%1\"}; m::twice").arg(testsupport::scratchDir());
    expectOutcome(run(filter, "21"), JQOutcome::Kind::success, "42");
}

// Modules that read modules link each library ahead of those that import it: a chain of any
// depth, by import or include, and two modules that share a third (each using a definition of
// it the other does not) compile and give jq's answer instead of ending the process.
TEST(LibJQEngineTest, ModuleChainsAndSharedModulesCompile) {
    const struct {
        const char* name;
        int depth;
        bool include;
    } chains[] = {
        {"import3", 3, false}, {"import40", 40, false}, {"include3", 3, true}, {"include40", 40, true}};
    for (const auto& chain : chains) {
        SCOPED_TRACE(chain.name);
        const QString folder = testsupport::scratchDir() + "/" + chain.name;
        QDir().mkpath(folder);
        for (int i = 0; i < chain.depth; ++i) {
            QString text;
            const bool last = i + 1 == chain.depth;
            if (chain.include)
                text = last ? QStringLiteral("def f%1: 1;").arg(i)
                            : QStringLiteral("include \"c%1\" {search: \"./\"}; def f%2: 1 + f%1;")
                                  .arg(i + 1)
                                  .arg(i);
            else
                text =
                    last
                        ? QStringLiteral("def f: 1;")
                        : QStringLiteral("import \"c%1\" as c {search: \"./\"}; def f: 1 + c::f;").arg(i + 1);
            QFile file(QStringLiteral("%1/c%2.jq").arg(folder).arg(i));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text.toUtf8());
        }
        const QString filter = chain.include
                                   ? QStringLiteral("include \"c0\" {search: \"%1\"}; f0").arg(folder)
                                   : QStringLiteral("import \"c0\" as m {search: \"%1\"}; m::f").arg(folder);
        expectOutcome(run(filter, "null"), JQOutcome::Kind::success, QString::number(chain.depth));
    }
    const QString shared = testsupport::scratchDir() + "/shared";
    QDir().mkpath(shared);
    for (const auto& [name, text] :
         {std::pair("base.jq", "def one: 1; def two: 2;"),
          std::pair("left.jq", "import \"base\" as b {search: \"./\"}; def l: b::one;"),
          std::pair("right.jq", "import \"base\" as b {search: \"./\"}; def r: b::two;")}) {
        QFile file(shared + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    expectOutcome(run(QStringLiteral("import \"left\" as l {search: \"%1\"}; import \"right\" as r {search: "
                                     "\"%1\"}; [l::l, r::r]")
                          .arg(shared),
                      "null", options(InputMode::json, true)),
                  JQOutcome::Kind::success, "[1,2]");
}

TEST(LibJQEngineTest, Variables) {
    const QString text = testsupport::writeScratchFile("raw.txt", "line1\nline2\n");
    const QString two = testsupport::writeScratchFile("two.json", "1 2");
    const QString empty = testsupport::writeScratchFile("empty.json", "");
    const QString bad = testsupport::writeScratchFile("bad.json", "{");
    const QString mixed = testsupport::writeScratchFile("mixed.json", "{\"a\":1}\n{\"b\":2}\n{\"c\": 1x}\n");
    const QString latin1 = testsupport::writeScratchFile("latin1.txt", "caf\xe9");
    const QString missing = testsupport::scratchDir() + "/missing";
    using K = JQVariable::Kind;
    struct Case {
        QList<JQVariable> variables;
        const char* filter;
        JQOutcome::Kind kind;
        QString text;
    };
    const auto S = JQOutcome::Kind::success;
    const auto E = JQOutcome::Kind::error;
    const Case cases[] = {
        {{variable("s", K::string, "it's")}, "$s", S, R"("it's")"},
        {{variable("j", K::json, R"({"a":[1]})")}, "$j.a[0]", S, "1"},
        {{variable("r", K::stringFile, text)}, "$r", S, R"("line1\nline2\n")"},
        {{variable("f", K::jsonFile, two)}, "$f", S, "[1,2]"},
        {{variable("f", K::jsonFile, empty)}, "$f", S, "[]"},
        {{variable("a", K::string, "1"), variable("a", K::string, "2")}, "$a", S, R"("2")"},
        {{variable("x", K::string, "v")}, "$ARGS", S, R"({"positional":[],"named":{"x":"v"}})"},
        {{variable("j", K::json, "")}, "1", E, "jq: Invalid JSON text passed to --argjson j"},
        {{variable("j", K::json, "{")}, "1", E, "jq: Invalid JSON text passed to --argjson j"},
        {{variable("r", K::stringFile, missing)},
         "1",
         E,
         "jq: Bad file for --rawfile: " + missing + ": The file \"missing\" does not exist."},
        {{variable("r", K::stringFile, latin1)},
         "1",
         E,
         "jq: Bad file for --rawfile: " + latin1 + ": The file \"latin1.txt\" is not valid UTF-8 text."},
        {{variable("f", K::jsonFile, missing)},
         "1",
         E,
         "jq: Bad file for --slurpfile: " + missing + ": The file \"missing\" does not exist."},
        {{variable("f", K::jsonFile, bad)},
         "1",
         E,
         "jq: Bad JSON in --slurpfile f " + bad + ": Unfinished JSON term at EOF at line 1, column 1"},
        {{variable("f", K::jsonFile, mixed)},
         "1",
         E,
         "jq: Bad JSON in --slurpfile f " + mixed + ": Invalid numeric literal at line 3, column 9"},
        // No file chosen yet: the message names the variable.
        {{variable("r", K::stringFile, "")}, "1", E, "jq: No file chosen for --rawfile r"},
        {{variable("f", K::jsonFile, "")}, "1", E, "jq: No file chosen for --slurpfile f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        JQOptions opts = options(InputMode::nullInput, true);
        opts.variables = c.variables;
        expectOutcome(LibJQEngine::run(QString::fromUtf8(c.filter), JQInput::text({}), opts), c.kind, c.text);
        // A window's runs bind the values its cache keeps: the second run takes the first's.
        const auto cache = std::make_shared<LibJQArgumentCache>();
        for (int i = 0; i < 2; ++i)
            expectOutcome(
                LibJQEngine::run(QString::fromUtf8(c.filter), JQInput::text({}), opts, nullptr, 0, {}, cache),
                c.kind, c.text);
    }
    // A variable whose name is not a jq name is left out, so the filter cannot see it.
    JQOptions opts = options(InputMode::nullInput, true);
    opts.variables = {variable("1a", K::string, "x")};
    EXPECT_TRUE(LibJQEngine::run("$ARGS.named", JQInput::text({}), opts).text == "{}");
}

// A window's runs share one copy of the variables' values: handed from run to run, read again
// when the file changes, and right in every count after a run the budget cut off while it held
// references to them.
TEST(LibJQEngineTest, AWindowsRunsShareTheValuesOfItsVariables) {
    const QString path = testsupport::writeScratchFile("held.txt", QByteArray(4000, 'a'));
    JQOptions opts = options(InputMode::nullInput, true);
    opts.variables = {variable("r", JQVariable::Kind::stringFile, path)};
    const auto cache = std::make_shared<LibJQArgumentCache>();
    const auto runWithCache = [&](const QString& filter) {
        return LibJQEngine::run(filter, JQInput::text({}), opts, nullptr, 0, {}, cache);
    };
    // Changed just now: read for each run, and kept by none.
    expectOutcome(runWithCache("$r | length"), JQOutcome::Kind::success, "4000");
    EXPECT_FALSE(cache->holdsArguments());
    std::this_thread::sleep_for(std::chrono::nanoseconds(LibJQArgumentCache::kSettledAfterNs + 100'000'000));
    expectOutcome(runWithCache("$r | length"), JQOutcome::Kind::success, "4000");
    ASSERT_TRUE(cache->holdsArguments());

    // The references the kept values hold, seen through a take of the test's own.
    const auto references = [&] {
        LibJQArgumentCache::Lease lease;
        JV arguments;
        qint64 bytes = 0;
        const std::optional<LibJQArgumentCache::Key> key = LibJQArgumentCache::keyOf(opts.variables);
        EXPECT_TRUE(key);
        EXPECT_TRUE(cache->take(*key, lease, arguments, bytes));
        const JV value(jv_object_get(arguments.copy(), jv_string("r")));
        const std::pair<int, int> counts{jv_get_refcnt(arguments.get()), jv_get_refcnt(value.get())};
        cache->giveBack(lease, std::move(arguments), bytes);
        return counts;
    };
    const std::pair<int, int> before = references();
    EXPECT_EQ(before.first, 1);
    RunMemory::setBudget(qint64(8) << 20);
    expectOutcome(runWithCache("[$r | repeat(.)]"), JQOutcome::Kind::error, RunMemory::overBudgetMessage());
    expectOutcome(runWithCache("$r | [limit(100000; repeat(.))] | length"), JQOutcome::Kind::success,
                  "100000");
    RunMemory::setBudget(0);
    EXPECT_EQ(references(), before);
    expectOutcome(runWithCache("$r | .[0:3]"), JQOutcome::Kind::success, R"("aaa")");

    // Rewritten with as many bytes: the next run reads it again.
    testsupport::writeScratchFile("held.txt", QByteArray(4000, 'b'));
    expectOutcome(runWithCache("$r | .[0:3]"), JQOutcome::Kind::success, R"("bbb")");
    EXPECT_FALSE(cache->holdsArguments());
    // Other variables replace them, and serve every input mode alike; a window that goes frees them.
    opts.variables = {variable("s", JQVariable::Kind::string, "x")};
    expectOutcome(runWithCache("$s"), JQOutcome::Kind::success, R"("x")");
    EXPECT_TRUE(cache->holdsArguments());
    const std::pair<InputMode, const char*> modes[] = {{InputMode::json, "\"x1\"\n\"x2\""},
                                                       {InputMode::raw, "\"x1\"\n\"x2\""},
                                                       {InputMode::slurp, "\"x[1,2]\""},
                                                       {InputMode::nullInput, "\"xnull\""}};
    for (const auto& [mode, output] : modes) {
        SCOPED_TRACE(int(mode));
        opts.inputMode = mode;
        expectOutcome(
            LibJQEngine::run("$s + (. | tostring)", JQInput::text("1\n2"), opts, nullptr, 0, {}, cache),
            JQOutcome::Kind::success, output);
        EXPECT_TRUE(cache->holdsArguments());
    }
    cache->release();
    EXPECT_FALSE(cache->holdsArguments());
}

TEST(LibJQEngineTest, FileInput) {
    const QString path = testsupport::writeScratchFile("in.json", R"({"a":"é"})");
    expectOutcome(LibJQEngine::run(".a", JQInput::file(path), options()), JQOutcome::Kind::success, "\"é\"");
    const QString latin1 = testsupport::writeScratchFile("latin1.json", "\"caf\xe9\"");
    for (const QString& bad : {latin1, testsupport::scratchDir() + "/missing.json"}) {
        const JQOutcome outcome = LibJQEngine::run(".", JQInput::file(bad), options());
        EXPECT_TRUE(outcome.isError());
        EXPECT_TRUE(outcome.text.startsWith("Could not read input: ")) << outcome.text.toStdString();
    }
}

TEST(LibJQEngineTest, CancelBeforeTheFirstResult) {
    std::shared_ptr<LibJQRunHandle> handle;
    const JQOutcome outcome = LibJQEngine::run("1, 2", JQInput::text("null"), options(), nullptr, 0,
                                               [&](std::shared_ptr<LibJQRunHandle> h) {
                                                   handle = h;
                                                   EXPECT_FALSE(h->isFinished());
                                                   h->cancel();
                                               });
    EXPECT_TRUE(outcome.isCancelled());
    EXPECT_TRUE(handle->isFinished());
}

TEST(LibJQEngineTest, CancelBetweenResults) {
    std::shared_ptr<LibJQRunHandle> handle;
    std::thread canceller;
    const JQOutcome outcome = LibJQEngine::run(
        "repeat(1)", JQInput::text("null"), options(), nullptr, 0, [&](std::shared_ptr<LibJQRunHandle> h) {
            handle = h;
            canceller = std::thread([h] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                h->cancel();
            });
        });
    canceller.join();
    EXPECT_TRUE(outcome.isCancelled());
    EXPECT_TRUE(outcome.text.isEmpty());
    EXPECT_TRUE(handle->isFinished());
    handle->cancel(); // after the end: no effect, no failure
}

TEST(LibJQEngineTest, DocumentCacheSkipsTheSecondParse) {
    auto cache = std::make_shared<LibJQDocumentCache>();
    const QByteArray input = R"([{"n":1},{"n":2}])";
    const quint64 before = LibJQEngine::parseCount();
    EXPECT_EQ(LibJQEngine::run("length", JQInput::utf8Text(input), options(), cache, 7).text, "2");
    EXPECT_EQ(LibJQEngine::parseCount(), before + 1);
    EXPECT_EQ(LibJQEngine::run(".[1].n", JQInput::utf8Text(input), options(), cache, 7).text, "2");
    EXPECT_EQ(LibJQEngine::parseCount(), before + 1);
    // input consumes from the same documents without spoiling them for the next run.
    EXPECT_EQ(
        LibJQEngine::run("[., input?]", JQInput::utf8Text(input), options(InputMode::json, true), cache, 7)
            .text,
        R"([[{"n":1},{"n":2}]])");
    EXPECT_EQ(LibJQEngine::run("length", JQInput::utf8Text(input), options(), cache, 7).text, "2");
    EXPECT_EQ(LibJQEngine::parseCount(), before + 1);

    // Another version parses again; other input modes never use the cache.
    EXPECT_EQ(LibJQEngine::run("length", JQInput::utf8Text("[1]"), options(), cache, 8).text, "1");
    EXPECT_EQ(LibJQEngine::parseCount(), before + 2);
    EXPECT_EQ(LibJQEngine::run("length", JQInput::utf8Text("[1]"), options(InputMode::slurp), cache, 8).text,
              "1");
    EXPECT_EQ(LibJQEngine::parseCount(), before + 3);
    EXPECT_EQ(LibJQEngine::run("length", JQInput::utf8Text("[1]"), options(), cache, 8).text, "1");
    EXPECT_EQ(LibJQEngine::parseCount(), before + 3);
}

TEST(LibJQEngineTest, CachedDocumentsSurviveErrorsAndCancellation) {
    auto cache = std::make_shared<LibJQDocumentCache>();
    const QByteArray input = "[1,2,3]";
    LibJQEngine::run("length", JQInput::utf8Text(input), options(), cache, 1);
    const quint64 parsed = LibJQEngine::parseCount();
    EXPECT_TRUE(LibJQEngine::run("error(\"x\")", JQInput::utf8Text(input), options(), cache, 1).isError());
    EXPECT_TRUE(LibJQEngine::run(".[]", JQInput::utf8Text(input), options(), cache, 1, [](auto h) {
                    h->cancel();
                }).isCancelled());
    EXPECT_TRUE(LibJQEngine::run("halt", JQInput::utf8Text(input), options(), cache, 1).isSuccess());
    EXPECT_EQ(LibJQEngine::run("add", JQInput::utf8Text(input), options(), cache, 1).text, "6");
    EXPECT_EQ(LibJQEngine::parseCount(), parsed);
}

TEST(LibJQEngineTest, ConcurrentRunsShareOneCache) {
    auto cache = std::make_shared<LibJQDocumentCache>();
    QByteArray input = "[";
    for (int i = 0; i < 2000; ++i)
        input += QByteArray::number(i) + ',';
    input += "0]";
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i)
                if (LibJQEngine::run("map(. + 1) | add", JQInput::utf8Text(input), options(), cache, 3)
                        .text == "2001001")
                    ++good;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(good.load(), 160);
}

TEST(LibJQEngineTest, AFilterWithANulIsRefusedNotCut) {
    const QString filter = QStringLiteral(".a") + QChar(0) + QStringLiteral("|error(\"x\")");
    const JQOutcome outcome = run(filter, R"({"a":1})");
    expectOutcome(outcome, JQOutcome::Kind::error,
                  "jq: error: the filter holds a NUL character, which jq cannot read.");
    // The external engine refuses it before any process starts.
    expectOutcome(CLIEngine::run(filter, testsupport::writeScratchFile("in.json", "{}"), options(),
                                 QStringLiteral("/nonexistent/jq")),
                  JQOutcome::Kind::error,
                  "jq: error: the filter holds a NUL character, which jq cannot read.");
}

TEST(LibJQEngineTest, SpecialFilesNeverBlockOrExhaustARun) {
    const QString fifo = testsupport::scratchDir() + "/fifo";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    using K = JQVariable::Kind;
    for (const QString& path : {fifo, QStringLiteral("/dev/zero"), testsupport::scratchDir()}) {
        SCOPED_TRACE(path.toStdString());
        JQOptions opts = options(InputMode::nullInput, true);
        opts.variables = {variable("r", K::stringFile, path)};
        const QString reason = ": \"" + QFileInfo(path).fileName() + "\" is not a regular file.";
        expectOutcome(LibJQEngine::run("1", JQInput::text({}), opts), JQOutcome::Kind::error,
                      "jq: Bad file for --rawfile: " + path + reason);
        opts.variables = {variable("f", K::jsonFile, path)};
        expectOutcome(LibJQEngine::run("1", JQInput::text({}), opts), JQOutcome::Kind::error,
                      "jq: Bad file for --slurpfile: " + path + reason);
        const JQOutcome input = LibJQEngine::run(".", JQInput::file(path), options());
        EXPECT_TRUE(input.text.contains("is not a regular file")) << input.text.toStdString();
    }
}

TEST(LibJQEngineTest, HomeJQIsReadOnlyWhenItIsARegularFile) {
    const QString home = QFile::decodeName(qgetenv("HOME"));
    const QString dotJQ = home + "/.jq";
    // A regular ~/.jq is part of every program.
    testsupport::writeScratchFile("dot.jq", "def greeting: \"hi\";");
    ASSERT_TRUE(QFile::copy(testsupport::scratchDir() + "/dot.jq", dotJQ));
    expectOutcome(run("greeting", "null"), JQOutcome::Kind::success, "\"hi\"");
    // Anything else is left out, and the run goes on without it.
    const struct {
        const char* what;
        std::function<bool()> make;
    } cases[] = {
        {"FIFO", [&] { return ::mkfifo(QFile::encodeName(dotJQ).constData(), 0600) == 0; }},
        {"link to /dev/zero", [&] { return QFile::link("/dev/zero", dotJQ); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(dotJQ);
        ASSERT_TRUE(c.make());
        EXPECT_FALSE(jqHomeFileIsSafe());
        expectOutcome(run(".a", R"({"a":2})"), JQOutcome::Kind::success, "2");
    }
    QFile::remove(dotJQ);
}

namespace {

// Two runs on one input version: the first is held inside its parse until the second waits
// on the cache, with `cancelFirst` deciding whether the first is cancelled meanwhile.
struct OverlappingRuns {
    JQOutcome first;
    JQOutcome second;
    quint64 parses = 0;
};

OverlappingRuns overlapWhileParsing(const QByteArray& input, bool cancelFirst) {
    auto cache = std::make_shared<LibJQDocumentCache>();
    std::promise<void> parsing;
    std::promise<void> proceed;
    std::shared_future<void> proceeding = proceed.get_future().share();
    std::atomic<bool> firstParse{true};
    LibJQEngine::setParseObserver([&] {
        if (firstParse.exchange(false)) {
            parsing.set_value();
            proceeding.wait();
        }
    });
    const quint64 before = LibJQEngine::parseCount();
    OverlappingRuns runs;
    std::shared_ptr<LibJQRunHandle> firstHandle;
    std::thread first([&] {
        runs.first = LibJQEngine::run(".[1]", JQInput::utf8Text(input), options(), cache, 7,
                                      [&](std::shared_ptr<LibJQRunHandle> handle) { firstHandle = handle; });
    });
    parsing.get_future().wait();
    if (cancelFirst)
        firstHandle->cancel();
    std::thread second(
        [&] { runs.second = LibJQEngine::run(".[2]", JQInput::utf8Text(input), options(), cache, 7); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (cache->waitingRuns() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(cache->waitingRuns(), 1);
    proceed.set_value();
    first.join();
    second.join();
    LibJQEngine::setParseObserver({});
    runs.parses = LibJQEngine::parseCount() - before;
    return runs;
}

} // namespace

TEST(LibJQEngineTest, ARunWaitsForTheParseOfACancelledRunOnTheSameVersion) {
    const OverlappingRuns runs = overlapWhileParsing("[10, 11, 12]", true);
    EXPECT_TRUE(runs.first.isCancelled());
    EXPECT_EQ(runs.second.text, "12");
    EXPECT_TRUE(runs.second.isSuccess());
    EXPECT_EQ(runs.parses, 1u);
}

TEST(LibJQEngineTest, AWaitingRunGoesOnWhenTheParserKeepsItsDocuments) {
    // The first run is not cancelled and computes on its documents: the second either parses
    // for itself or finds them back in the cache, whichever comes first, but never hangs.
    const OverlappingRuns runs = overlapWhileParsing("[10, 11, 12]", false);
    EXPECT_EQ(runs.first.text, "11");
    EXPECT_EQ(runs.second.text, "12");
    EXPECT_LE(runs.parses, 2u);
}

TEST(LibJQEngineTest, AFailedParseReleasesTheWaitingRun) {
    const OverlappingRuns runs = overlapWhileParsing("[10, 11", true);
    EXPECT_TRUE(runs.first.isError() || runs.first.isCancelled());
    EXPECT_TRUE(runs.second.isError());
    EXPECT_TRUE(runs.second.text.startsWith("jq: parse error: Unfinished JSON term"))
        << runs.second.text.toStdString();
}

namespace {

// A run of `filter` (libjq) on "1" given `seconds` to end; a run still waiting then is freed by
// opening `fifos` for writing (and closing them), and its outcome is empty.
std::optional<JQOutcome> runWithin(const QString& filter, int seconds, const QStringList& fifos) {
    auto running = std::async(std::launch::async, [&] { return run(filter, "1"); });
    if (running.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready)
        return running.get();
    for (const QString& fifo : fifos)
        ::close(::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK));
    running.wait();
    return std::nullopt;
}

} // namespace

TEST(LibJQEngineTest, ModulesAndDataFilesAreReadOnlyWhenTheyAreRegularFiles) {
    // A FIFO among the modules would hold the run until a writer came, which a cancel cannot
    // end; a device would be read without end. Both are refused, as ~/.jq is left out.
    const QString folder = testsupport::scratchDir() + "/modules";
    QDir().mkpath(folder);
    const QString dataFifo = folder + "/fifod.json";
    const QString moduleFifo = folder + "/fifom.jq";
    ASSERT_EQ(::mkfifo(QFile::encodeName(dataFifo).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(moduleFifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", folder + "/zero.json"));
    ASSERT_TRUE(QFile::link("/dev/zero", folder + "/zero.jq"));
    testsupport::writeScratchFile("modules/plain.json", "[1]");
    testsupport::writeScratchFile("modules/plain.jq", "def plain: 2;");
    const QString search = QStringLiteral(R"({search: "%1"})").arg(folder);
    // jq names a linked module by what the link resolves to.
    const struct {
        QString filter;
        QString file;
    } refused[] = {
        {"import \"fifod\" as $d " + search + "; $d", dataFifo},
        {"import \"fifod\" as $d " + search + "; 1", dataFifo},
        {"import \"fifom\" as m " + search + "; m::f", moduleFifo},
        {"include \"fifom\" " + search + "; 1", moduleFifo},
        {"import \"zero\" as $z " + search + "; $z", "/dev/zero"},
        {"include \"zero\" " + search + "; 1", "/dev/zero"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.filter.toStdString());
        const std::optional<JQOutcome> outcome = runWithin(c.filter, 10, {dataFifo, moduleFifo});
        ASSERT_TRUE(outcome.has_value()) << "the run waited for the FIFO";
        EXPECT_EQ(outcome->kind, JQOutcome::Kind::error);
        EXPECT_TRUE(outcome->text.contains(c.file + ": not a regular file")) << outcome->text.toStdString();
    }
    // Regular files, and modules reached through the same folder, are read as before.
    const std::optional<JQOutcome> read = runWithin(
        "import \"plain\" as $p " + search + "; include \"plain\" " + search + "; $p[0][0] + plain", 10, {});
    ASSERT_TRUE(read.has_value());
    expectOutcome(*read, JQOutcome::Kind::success, "3");
    // modulemeta reads a module through the library path (a ~/.jq folder here) the same way: as
    // jq does for a module it cannot read, it gives null.
    const QString dotJQ = QFile::decodeName(qgetenv("HOME")) + "/.jq";
    QFile::remove(dotJQ);
    ASSERT_TRUE(QDir().mkpath(dotJQ));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dotJQ + "/fifom.jq").constData(), 0600), 0);
    const std::optional<JQOutcome> meta = runWithin("\"fifom\" | modulemeta", 10, {dotJQ + "/fifom.jq"});
    QDir(dotJQ).removeRecursively();
    ASSERT_TRUE(meta.has_value()) << "modulemeta waited for the FIFO";
    expectOutcome(*meta, JQOutcome::Kind::success, "null");
}
