#include "Kestrum/Command/RunFilterCommand.h"
#include "Cinder/CLIEngine.h"
#include "Groundwork/PrivateTempDir.h"
#include "Kestrum/Platform/BundleInfo.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

struct Result {
    int exitCode;
    QString out;
    QString err;
};

Result kestrum(const QStringList& arguments, const QByteArray& standardInput = {},
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    // Generous: a loaded machine may take long over a run, and only its outcome is checked.
    const testsupport::ProgramRun run = testsupport::runProgram(QStringLiteral(KESTRUM_EXECUTABLE), arguments,
                                                                standardInput, environment, 180000);
    if (!run.finished)
        return {-1, {}, QStringLiteral("timed out")};
    return {run.exitCode, QString::fromUtf8(run.out), QString::fromUtf8(run.err)};
}

void chooseEngine(const QString& engine) {
    auto preferences = PreferenceStore::open();
    preferences->setValue(QStringLiteral("jqEngine"), engine);
    preferences->sync();
}

// The engine choices a run can take on this machine: in process always, the system jq where it
// is installed.
QStringList enginesHere() {
    QStringList engines{QStringLiteral("libjq")};
    if (QFile::exists(CLIEngine::appleJQPath()))
        engines << QStringLiteral("cli-apple");
    return engines;
}

QStringList stagingFiles() {
    return QDir(privateTempDirectory()).entryList({QStringLiteral("jqintent-*")}, QDir::Files);
}

} // namespace

TEST(RunFilterCommandTest, PrintsOutputWithTheInProcessEngine) {
    const QString file = testsupport::writeScratchFile("in.json", R"({"b":"x","a":[1,2]})");
    struct Case {
        QStringList arguments;
        QString out;
    };
    const Case cases[] = {
        {{"--compact", "[have_decnum, 100000000000000000001]", file}, "[true,100000000000000000001]\n"},
        {{".a", file}, "[\n  1,\n  2\n]\n"},
        {{"--raw", ".b", file}, "x\n"},
        {{"--sort-keys", "--compact", ".", file}, "{\"a\":[1,2],\"b\":\"x\"}\n"},
        // jq's short forms of the same options, alone or together.
        {{"-c", ".a", file}, "[1,2]\n"},
        {{"-r", ".b", file}, "x\n"},
        {{"-S", "-c", ".", file}, "{\"a\":[1,2],\"b\":\"x\"}\n"},
        {{"-Sc", ".", file}, "{\"a\":[1,2],\"b\":\"x\"}\n"},
        {{"-cr", "[.b], .b", file}, "[\"x\"]\nx\n"},
        {{"--raw", "-cS", "., .b", file}, "{\"a\":[1,2],\"b\":\"x\"}\nx\n"},
        {{"", file}, "{\n  \"b\": \"x\",\n  \"a\": [\n    1,\n    2\n  ]\n}\n"},
        {{"--", "-.a[0]", file}, "-1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Result result = kestrum(QStringList{"run-filter"} + c.arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_EQ(result.out, c.out);
    }
    const Result fromStdin = kestrum({"run-filter", "--compact", ".", "-"}, "[1, 2]");
    EXPECT_EQ(fromStdin.out, "[1,2]\n");
}

// As jq, an argument is an option only when "-" is followed by "-" or a letter: a filter such as
// "-1", "-." or "-(.a)" runs, with either engine, before or after the options; a file named so
// is read; "--" still ends the options.
TEST(RunFilterCommandTest, ArgumentsThatStartWithADashAreOptionsOnlyAsForJQ) {
    const QString file = testsupport::writeScratchFile("dash.json", R"({"a":2})");
    const QString dashed = testsupport::writeScratchFile("-3.json", "3");
    const QString dashedName = QFileInfo(dashed).fileName();
    struct Case {
        QStringList arguments;
        QString out;
    };
    const Case cases[] = {
        {{"-1", file}, "-1\n"},
        {{"-.a", file}, "-2\n"},
        {{"-(.a)", file}, "-2\n"},
        {{"-c", "-.a, [.a]", file}, "-2\n[2]\n"},
        {{"-.a, [.a]", "-c", file}, "-2\n[2]\n"},
        {{"-1", "--", file}, "-1\n"},
        {{"--", "-.a", file}, "-2\n"},
        {{"-.", dashedName}, "-3\n"},
    };
    for (const QString& engine : enginesHere()) {
        chooseEngine(engine);
        for (const Case& c : cases) {
            SCOPED_TRACE((engine + QLatin1Char(' ') + c.arguments.join(' ')).toStdString());
            // In the files' folder, where "-3.json" names the file.
            QProcess process;
            process.setWorkingDirectory(testsupport::scratchDir());
            process.start(QStringLiteral(KESTRUM_EXECUTABLE), QStringList{"run-filter"} + c.arguments);
            ASSERT_TRUE(process.waitForFinished(180000));
            EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
            EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()), c.out);
        }
    }
    chooseEngine(QStringLiteral("libjq"));
}

// A filter that gives no output prints nothing, as jq does, with either engine; an output that
// is an empty line still prints its line.
TEST(RunFilterCommandTest, NoOutputPrintsNothing) {
    const QString one = testsupport::writeScratchFile("one.json", "1");
    const QString emptyArray = testsupport::writeScratchFile("empty-array.json", "[]");
    const QString none = testsupport::writeScratchFile("none.json", "");
    struct Case {
        QStringList arguments;
        QString out;
    };
    const Case cases[] = {
        {{".[0]?", one}, ""},
        {{"empty", one}, ""},
        {{"getpath([\"a\"])?", one}, ""},
        {{"--raw", ".[]?", one}, ""},
        {{".[]", emptyArray}, ""},
        {{".", none}, ""},
        {{"halt", one}, ""},
        {{"--raw", "\"\"", one}, "\n"},
        {{"--raw", "\"\", 1", one}, "\n1\n"},
        {{"--raw", ".[]?, \"\"", one}, "\n"},
        {{"--compact", "[.]", one}, "[1]\n"},
    };
    for (const QString& engine : enginesHere()) {
        chooseEngine(engine);
        for (const Case& c : cases) {
            SCOPED_TRACE((engine + QLatin1Char(' ') + c.arguments.join(' ')).toStdString());
            const Result result = kestrum(QStringList{"run-filter"} + c.arguments);
            EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
            EXPECT_EQ(result.out, c.out);
        }
        const Result fromStdin = kestrum({"run-filter", ".[]?", "-"}, "1 2");
        EXPECT_EQ(fromStdin.exitCode, 0) << fromStdin.err.toStdString();
        EXPECT_EQ(fromStdin.out, "");
    }
    chooseEngine(QStringLiteral("libjq"));
}

// Like jq, every output is printed followed by one line feed, whatever it ends with: an output
// that is an empty line, or that ends with line breaks of its own, keeps them, with either
// engine, and so do the outputs before a halt.
TEST(RunFilterCommandTest, EachOutputEndsWithOneLineFeed) {
    const QString one = testsupport::writeScratchFile("one.json", "1");
    struct Case {
        QStringList arguments;
        std::string out;
    };
    const Case cases[] = {
        {{"--raw", "\"\", \"\"", one}, "\n\n"},
        {{"--raw", "\"a\\n\"", one}, "a\n\n"},
        {{"--raw", "\"a\", \"\", \"\"", one}, "a\n\n\n"},
        {{"--raw", "\"a\\r\\n\"", one}, "a\r\n\n"},
        {{"--raw", "\"\\n\\n\", \"b\\r\"", one}, "\n\n\nb\r\n"},
        {{"--raw", "\"a\\n\", \"\", halt", one}, "a\n\n\n"},
        {{"--raw", "\"a\\n\", \"\", (\"x\" | halt_error(0))", one}, "a\n\n\n"},
        // A byte order mark that begins an output is printed as it is.
        {{"--raw", "\"\\ufeffx\"", one}, "\xEF\xBB\xBFx\n"},
        {{"--compact", ".", one}, "1\n"},
        {{"\"a\\n\"", one}, "\"a\\n\"\n"},
    };
    for (const QString& engine : enginesHere()) {
        chooseEngine(engine);
        for (const Case& c : cases) {
            SCOPED_TRACE((engine + QLatin1Char(' ') + c.arguments.join(' ')).toStdString());
            QProcess process;
            process.start(QStringLiteral(KESTRUM_EXECUTABLE), QStringList{"run-filter"} + c.arguments);
            ASSERT_TRUE(process.waitForFinished(60000));
            EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
            EXPECT_EQ(process.readAllStandardOutput().toStdString(), c.out);
        }
        // Piped JSON Lines.
        QProcess process;
        process.start(QStringLiteral(KESTRUM_EXECUTABLE), {"run-filter", "--raw", ".", "-"});
        process.write("\"a\\n\"\n\"\"\n\"\"\n");
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.readAllStandardOutput().toStdString(), "a\n\n\n\n");
    }
    chooseEngine(QStringLiteral("libjq"));
}

TEST(RunFilterCommandTest, ReportsFailures) {
    const QString good = testsupport::writeScratchFile("good.json", "{}");
    const QString latin1 = testsupport::writeScratchFile("latin1.json", "\"caf\xe9\"");
    struct Case {
        QStringList arguments;
        int exitCode;
        QString errStart;
    };
    const Case cases[] = {
        {{".[", good}, 1, "jq error: jq: error: syntax error"},
        {{"error(\"boom\")", good}, 1, "jq error: jq: error (at " + good + ":0): boom\n"},
        // Blanks are a filter of their own (that jq refuses), not ".".
        {{"   ", good}, 1, "jq error: jq: error: Top-level program not given"},
        {{".", testsupport::scratchDir() + "/missing.json"}, 2, "kestrum run-filter: cannot read"},
        {{".", latin1}, 2, "kestrum run-filter: " + latin1 + " is not UTF-8 text"},
        {{"--pretty", ".", good}, 2, "kestrum run-filter: unknown option --pretty"},
        {{"-n", ".", good}, 2, "kestrum run-filter: unknown option -n"},
        {{"-cn", ".", good}, 2, "kestrum run-filter: unknown option -cn"},
        {{"-C", ".", good}, 2, "kestrum run-filter: unknown option -C"},
        {{"--c", ".", good}, 2, "kestrum run-filter: unknown option --c"},
        {{"."}, 2, "kestrum run-filter: expected a filter and a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Result result = kestrum(QStringList{"run-filter"} + c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err.toStdString();
        EXPECT_TRUE(result.err.startsWith(c.errStart)) << result.err.toStdString();
    }
}

TEST(RunFilterCommandTest, RunawayFiltersEndWithAJQError) {
    // Unbounded recursion, and folds of constants that the compile alone would allocate:
    // each ends with jq's error and exit status 1, the process intact.
    const QString small = testsupport::writeScratchFile("small.json", R"({"a":[1,2]})");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KESTRUM_RUN_MEMORY_MB"), QStringLiteral("64"));
    struct Case {
        const char* filter;
        QString errStart;
    };
    const Case cases[] = {
        // With room in the budget jq's stack grows as far as it may (a lower ceiling here, set
        // through the environment, so that the case does not take a gigabyte and a minute).
        {"def f: [f]; f", "jq error: jq: error: the filter recursed deeper than jq's stack can grow (64 MB)"},
        // The stack counts against the budget.
        {"def f(x): f(x|x); f(.)",
         "jq error: jq: error: the filter needed more memory than Kestrum allows for runs (64 MB)"},
        {"\"x\" * 1e9 | length",
         "jq error: jq: error: the filter needed more memory than Kestrum allows for runs"},
        {"[(\"x\"*1e9),(\"y\"*1e9),(\"z\"*1e9)] | length",
         "jq error: jq: error: the filter needed more memory than Kestrum allows for runs (64 MB)"},
    };
    QProcessEnvironment roomy = environment;
    roomy.insert(QStringLiteral("KESTRUM_RUN_MEMORY_MB"), QStringLiteral("2048"));
    roomy.insert(QStringLiteral("KESTRUM_RUN_STACK_MB"), QStringLiteral("64"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        const bool deep = QByteArray(c.filter) == "def f: [f]; f";
        const Result result =
            kestrum({"run-filter", QString::fromUtf8(c.filter), small}, {}, deep ? roomy : environment);
        EXPECT_EQ(result.exitCode, 1) << result.err.toStdString();
        EXPECT_TRUE(result.err.startsWith(c.errStart)) << result.err.toStdString();
        EXPECT_TRUE(result.out.isEmpty());
    }
    // Negations do not nest the compile: a hundred thousand of them end with jq's own parse error.
    const Result chain =
        kestrum({"run-filter", "--", QString(100'001, QLatin1Char('-')) + QLatin1Char('.'), small});
    EXPECT_EQ(chain.exitCode, 1);
    EXPECT_TRUE(chain.err.startsWith("jq error: jq: error: memory exhausted"))
        << chain.err.left(300).toStdString();
}

// The guard against compiles too deep for their stack counts what jq's parser nests, not the
// characters of literals: modules with 120,000 literals such as `1e-5`, or 120,000 short sums,
// compile and run as in jq; 120,000 negations and 80,000 `//` terms end with jq's own errors.
TEST(RunFilterCommandTest, TheCompileGuardRefusesOnlyDeepNesting) {
    chooseEngine(QStringLiteral("libjq"));
    const QString small = testsupport::writeScratchFile("small.json", "null");
    const QString modules = testsupport::testFolder() + QStringLiteral("/literal-modules");
    QDir().mkpath(modules);
    const auto list = [](const QByteArray& item, int count, const QByteArray& separator) {
        QByteArrayList items;
        for (int i = 0; i < count; ++i)
            items.append(item);
        return items.join(separator);
    };
    const struct {
        const char* name;
        QByteArray text;
        const char* out;
        const char* errStart;
    } cases[] = {
        {"exponents", "def data: [" + list("1e-5", 120000, ",") + "];", "120000\n", ""},
        // jq itself refuses this many negations, one call each, with an error of its own.
        {"negations", "def data: [" + list("-1", 120000, ",") + "];", "",
         "jq error: jq: error: function compiled to 1080012 bytes which is too long"},
        {"sums", "def data: [" + list("1+1", 120000, ",") + "];", "120000\n", ""},
        {"alternatives", "def data: [" + list("null", 80000, " // ") + "];", "",
         "jq error: jq: error: memory exhausted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(QStringLiteral("%1/%2.jq").arg(modules, QLatin1String(c.name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.text);
        file.close();
        const Result result = kestrum(
            {"run-filter",
             QStringLiteral("include \"%1\" {search: \"%2\"}; data | length").arg(c.name, modules), small});
        EXPECT_EQ(result.out, QString::fromUtf8(c.out));
        if (*c.errStart)
            EXPECT_TRUE(result.err.startsWith(QString::fromUtf8(c.errStart)))
                << result.err.left(300).toStdString();
        else
            EXPECT_TRUE(result.err.isEmpty()) << result.err.left(300).toStdString();
        EXPECT_FALSE(result.err.contains("too long to compile")) << result.err.left(300).toStdString();
        EXPECT_EQ(result.exitCode, *c.errStart ? 1 : 0);
    }
}

// A chain of modules, each importing or including the next, compiles as jq's fixed linker
// compiles it instead of ending the process (jq 1.8.2 aborted on any chain of two or more).
TEST(RunFilterCommandTest, AChainOfModulesGivesItsAnswer) {
    chooseEngine(QStringLiteral("libjq"));
    const QString folder = testsupport::testFolder() + QStringLiteral("/chain-of-three");
    QDir().mkpath(folder);
    for (const auto& [name, text] :
         {std::pair("c0.jq", "import \"c1\" as c {search: \"./\"}; def f: 1 + c::f;"),
          std::pair("c1.jq", "import \"c2\" as c {search: \"./\"}; def f: 1 + c::f;"),
          std::pair("c2.jq", "def f: 1;")}) {
        QFile file(folder + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    const QString input = testsupport::writeScratchFile("a.json", "{}");
    const Result result = kestrum(
        {"run-filter", QStringLiteral("import \"c0\" as m {search: \"%1\"}; m::f").arg(folder), input});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(result.out, "3\n");
}

TEST(RunFilterCommandTest, SystemJQWhenChosen) {
    if (!QFile::exists(CLIEngine::appleJQPath()))
        GTEST_SKIP() << "no system jq";
    const QString file = testsupport::writeScratchFile("in.json", R"({"a":[1,2]})");
    chooseEngine(QStringLiteral("cli-apple"));
    Result result = kestrum({"run-filter", "--compact", ".a", file});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "[1,2]\n");
    // have_decnum is newer than the system jq 1.6: the failure shows which engine ran.
    result = kestrum({"run-filter", "have_decnum", file});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.startsWith("jq error: ")) << result.err.toStdString();
    EXPECT_TRUE(stagingFiles().isEmpty());

    // Earlier versions' Homebrew choice means the system jq too.
    chooseEngine(QStringLiteral("cli-homebrew"));
    EXPECT_EQ(kestrum({"run-filter", "have_decnum", file}).exitCode, 1);
    chooseEngine(QStringLiteral("anything else"));
    EXPECT_EQ(kestrum({"run-filter", "have_decnum", file}).out, "true\n");
}

// The desktop program answers these, started by the command-line program, without a display.
TEST(RunFilterCommandTest, HelpListsTheCommand) {
    const Result result = kestrum({"--help"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.out.startsWith("usage: kestrum [FILE…] [-] [--from-clipboard]\n"))
        << result.out.toStdString();
    EXPECT_TRUE(
        result.out.contains("kestrum run-filter [-c|--compact] [-r|--raw] [-S|--sort-keys] FILTER FILE"));

    const Result version = kestrum({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(
        version.out,
        QStringLiteral("%1 %2 (%3)\n").arg(BundleInfo::name(), BundleInfo::version(), BundleInfo::build()));
    EXPECT_EQ(version.err, "");
}

TEST(RunFilterCommandTest, UnknownOptionsFailWithoutADisplay) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KESTRUM_EXECUTABLE), {"--bogus"});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(process.readAllStandardError().startsWith("kestrum: unknown option --bogus"));
}

TEST(RunFilterCommandTest, HugePagesKeepTheUsersTunables) {
    const struct {
        const char* current;
        std::optional<QByteArray> result;
    } table[] = {
        {nullptr, QByteArray("glibc.malloc.hugetlb=1")},
        {"", QByteArray("glibc.malloc.hugetlb=1")},
        {"glibc.malloc.tcache_count=0", QByteArray("glibc.malloc.tcache_count=0:glibc.malloc.hugetlb=1")},
        {"glibc.malloc.hugetlb=0", std::nullopt},
        {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2", std::nullopt},
    };
    for (const auto& row : table)
        EXPECT_EQ(tunablesWithHugePages(row.current), row.result) << (row.current ? row.current : "(unset)");
}

TEST(RunFilterCommandTest, JSONLinesAreToldFromOneLargeDocument) {
    const struct {
        QByteArray head;
        bool perLine;
    } table[] = {
        {"{\"a\":1}\n{\"a\":2}\n", true},
        {"{\"a\":1}\r\n\r\n[2]\r\n", true},
        {"1\n2", true},
        {"[{\"a\":1},{\"a\":2}]", false},
        {"[{\"a\":1},\n{\"a\":2},\n{\"a\":3}]\n", false},
        {"{\"a\":\n1}\n{\"a\":2}\n", false},
        {"[1]\n[2]\n", true},
        {"{\n  \"a\": [\n    1\n  ]\n}\n", false},
        {"[\n\t1,\n\t2\n]", false},
        {"{\"a\":1}\n", false},
        {"", false},
        {"\n\n{\"a\":1}\n{\"a\":2}\n", true},
        {"{\"a\":\"]\\\"[\"}\n{\"a\":2}\n", true},
        // One record a line inside an array is one document, however it is laid out.
        {"[\n{\"a\":1},\n{\"a\":2}\n]\n", false},
        {"[{\"a\":1},\n{\"a\":2}]\n", false},
        {"{\"a\":\"{\"}\n", false},
        {"\"an unended\n", false},
    };
    for (const auto& row : table)
        EXPECT_EQ(looksLikeDocumentsPerLine(row.head), row.perLine) << row.head.toStdString();
}

namespace {

// JSON Lines of `count` records, ending in `last`.
QByteArray jsonLines(int count, const QByteArray& last = {}) {
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += R"({"id":)" + QByteArray::number(i) + R"(,"name":"n)" + QByteArray::number(i % 7) +
                R"(","big":18446744073709551617})" + (i % 2 ? "\r\n" : "\n\n");
    return text + last;
}

// A run and, when the command started itself once more (with huge pages), what that second
// start carried over of the user's GLIBC_TUNABLES: "=" and the value, or empty when unset.
struct RestartResult : Result {
    std::optional<QString> restartTunables;
};

// Waits for a started command to end, watching the environment its process was last started
// with (/proc keeps it as it was at the start, whatever the process sets afterwards; glibc cuts
// GLIBC_TUNABLES there as it reads it): a second start carries the user's tunables over in
// KESTRUM_TUNABLES_BEFORE_RESTART.
RestartResult finishWatchingRestart(QProcess& process) {
    RestartResult result{{-1, {}, QStringLiteral("timed out")}, std::nullopt};
    if (!process.waitForStarted(30000))
        return result;
    QFile environment(QStringLiteral("/proc/%1/environ").arg(process.processId()));
    QElapsedTimer timer;
    timer.start();
    while (!process.waitForFinished(1)) {
        if (timer.elapsed() > 120000)
            return result;
        if (!environment.open(QIODevice::ReadOnly))
            continue;
        // The marker names the process that set it, its id and start time, before the value.
        const QByteArray marker =
            "KESTRUM_TUNABLES_BEFORE_RESTART=" + QByteArray::number(process.processId()) + ':';
        for (const QByteArray& variable : environment.readAll().split('\0')) {
            if (!variable.startsWith(marker))
                continue;
            qsizetype end = marker.size();
            while (end < variable.size() && std::isdigit(static_cast<unsigned char>(variable[end])))
                ++end;
            if (end > marker.size())
                result.restartTunables = QString::fromUtf8(variable.mid(end));
        }
        environment.close();
    }
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Runs the command with `tunables` as its GLIBC_TUNABLES (none when null, whatever the caller
// has), and, when `inputFile` is given, its standard input on that file read from `offset` on (as
// a script that reads a header itself hands the rest over).
RestartResult kestrumWithTunables(const QStringList& arguments, const QString& tunables,
                                  const QString& inputFile = {}, qint64 offset = 0,
                                  const QString& marker = {}) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("GLIBC_TUNABLES"));
    environment.remove(QStringLiteral("KESTRUM_TUNABLES_BEFORE_RESTART"));
    if (!tunables.isNull())
        environment.insert(QStringLiteral("GLIBC_TUNABLES"), tunables);
    if (!marker.isNull())
        environment.insert(QStringLiteral("KESTRUM_TUNABLES_BEFORE_RESTART"), marker);
    process.setProcessEnvironment(environment);
    if (!inputFile.isEmpty()) {
        process.setStandardInputFile(inputFile);
        process.setChildProcessModifier([offset] {
            if (::lseek(STDIN_FILENO, off_t(offset), SEEK_SET) != off_t(offset))
                ::_exit(99);
        });
    }
    process.start(QStringLiteral(KESTRUM_EXECUTABLE), arguments);
    return finishWatchingRestart(process);
}

} // namespace

// A large input starts the command once more with malloc's huge pages, adding to the user's
// tunables and never overriding their choice; a small one starts once. The filter sees the
// environment as the user started the command.
TEST(RunFilterCommandTest, LargeInputsRestartWithHugePages) {
    chooseEngine(QStringLiteral("libjq"));
    const QByteArray large = "[" + QByteArray(9 << 20, ' ') + "1]";
    const QString largeFile = testsupport::writeScratchFile("large.json", large);
    const QString smallFile = testsupport::writeScratchFile("small.json", "[1]");
    const QString linesFile =
        testsupport::writeScratchFile("large-lines.json", "[1]\n[" + QByteArray(9 << 20, ' ') + "2]\n");
    QByteArray records = "[\n";
    for (int i = 0; i < 320000; ++i)
        records += R"({"id":)" + QByteArray::number(i) + R"(,"name":"user"},)" + '\n';
    const QString recordsFile = testsupport::writeScratchFile("large-records.json", records + "{}\n]\n");
    const QString filter =
        QStringLiteral("[$ENV.GLIBC_TUNABLES, ($ENV | has(\"KESTRUM_TUNABLES_BEFORE_RESTART\")), length]");
    const struct {
        QString file;
        QString tunables;
        QString out;
        std::optional<QString> restartTunables;
    } cases[] = {
        {largeFile, {}, "[null,false,1]\n", ""},
        {largeFile, "glibc.malloc.tcache_count=0", "[\"glibc.malloc.tcache_count=0\",false,1]\n",
         "=glibc.malloc.tcache_count=0"},
        {largeFile, "", "[\"\",false,1]\n", "="},
        {largeFile, "glibc.malloc.hugetlb=0", "[\"glibc.malloc.hugetlb=0\",false,1]\n", std::nullopt},
        {recordsFile, {}, "[null,false,320001]\n", ""},
        {smallFile, {}, "[null,false,1]\n", std::nullopt},
        {linesFile, {}, "[null,false,1]\n[null,false,1]\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((QFileInfo(c.file).fileName() + QLatin1Char(' ') + c.tunables).toStdString());
        const RestartResult result =
            kestrumWithTunables({"run-filter", "--compact", filter, c.file}, c.tunables);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.restartTunables, c.restartTunables);
    }
}

// A restart marker in the environment that the command's own restart did not set (left from
// elsewhere, or set by hand) never takes the user's tunables: the filter sees them as set, and a
// large input is still restarted with huge pages.
TEST(RunFilterCommandTest, AStrayRestartMarkerKeepsTheUsersTunables) {
    chooseEngine(QStringLiteral("libjq"));
    const QString smallFile = testsupport::writeScratchFile("small.json", "[1]");
    const QString largeFile =
        testsupport::writeScratchFile("large.json", "[" + QByteArray(9 << 20, ' ') + "1]");
    const QString filter = QStringLiteral("[$ENV.GLIBC_TUNABLES, length]");
    const QString tunables = QStringLiteral("glibc.malloc.arena_max=2");
    const QString out = QStringLiteral("[\"glibc.malloc.arena_max=2\",1]\n");
    // No identity; then the identities of other processes (this test's, its parent's).
    for (const QString& marker :
         {QString(""), QString("="), QString("=glibc.malloc.hugetlb=1"),
          QStringLiteral("%1:1").arg(::getpid()), QStringLiteral("%1:1=").arg(::getppid())}) {
        SCOPED_TRACE(marker.toStdString());
        const RestartResult small =
            kestrumWithTunables({"run-filter", "--compact", filter, smallFile}, tunables, {}, 0, marker);
        EXPECT_EQ(small.exitCode, 0) << small.err.toStdString();
        EXPECT_EQ(small.out, out);
        EXPECT_EQ(small.restartTunables, std::nullopt);
        const RestartResult large =
            kestrumWithTunables({"run-filter", "--compact", filter, largeFile}, tunables, {}, 0, marker);
        EXPECT_EQ(large.exitCode, 0) << large.err.toStdString();
        EXPECT_EQ(large.out, out);
        EXPECT_EQ(large.restartTunables, "=" + tunables);
    }
}

// The second start with huge pages is for a large input run in process: the system jq is never
// restarted for nor handed the tunables, and standard input is judged by what is left of it.
TEST(RunFilterCommandTest, HugePagesOnlyWhereTheyHelp) {
    const QByteArray large = "[" + QByteArray(9 << 20, ' ') + "1]\n";
    const QByteArray lines = "1\n2\n";
    const QString largeFile = testsupport::writeScratchFile("large-only.json", large);
    // Lines first, one large document after them; and one large document before a few lines.
    const QString linesThenLarge = testsupport::writeScratchFile("lines-then-large.json", lines + large);
    const QString largeThenLines = testsupport::writeScratchFile("large-then-lines.json", large + lines);
    const QString filter = QStringLiteral("[$ENV.GLIBC_TUNABLES, length]");
    const QString out = QStringLiteral("[null,1]\n");
    const bool systemJQ = QFile::exists(CLIEngine::appleJQPath());
    const struct {
        QString engine;
        QString file;
        qint64 offset; // -1: the file is named; else standard input from this offset
        QString out;
        bool restarted;
    } cases[] = {
        {"libjq", largeFile, -1, out, true},
        {"libjq", largeFile, 0, out, true},
        {"libjq", linesThenLarge, lines.size(), out, true},
        {"libjq", largeThenLines, large.size(), "[null,1]\n[null,2]\n", false},
        {"cli-apple", largeFile, -1, out, false},
        {"cli-apple", largeFile, 0, out, false},
    };
    for (const auto& c : cases) {
        if (c.engine == u"cli-apple" && !systemJQ)
            continue;
        SCOPED_TRACE((c.engine + QLatin1Char(' ') + QFileInfo(c.file).fileName() + QLatin1Char(' ') +
                      QString::number(c.offset))
                         .toStdString());
        chooseEngine(c.engine);
        const RestartResult result =
            c.offset < 0
                ? kestrumWithTunables({"run-filter", "--compact", filter, c.file}, {})
                : kestrumWithTunables({"run-filter", "--compact", filter, "-"}, {}, c.file, c.offset);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.restartTunables.has_value(), c.restarted);
    }
    chooseEngine(QStringLiteral("libjq"));
}

// JSON Lines are run a document at a time, from a file or a pipe; a bad document anywhere gives
// jq's error and no output at all.
TEST(RunFilterCommandTest, JSONLinesRunWholeOrNotAtAll) {
    chooseEngine(QStringLiteral("libjq"));
    const QByteArray good = jsonLines(30000);
    const QString goodFile = testsupport::writeScratchFile("lines.json", good);
    const Result fromFile = kestrum({"run-filter", "--compact", "[.id, .big]", goodFile});
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err.toStdString();
    EXPECT_TRUE(fromFile.out.startsWith("[0,18446744073709551617]\n[1,18446744073709551617]\n"));
    EXPECT_TRUE(fromFile.out.endsWith("[29999,18446744073709551617]\n"));
    EXPECT_EQ(fromFile.out.count(QLatin1Char('\n')), 30000);
    const Result fromPipe = kestrum({"run-filter", "--compact", "[.id, .big]", "-"}, good);
    EXPECT_EQ(fromPipe.out, fromFile.out);

    const QString badFile =
        testsupport::writeScratchFile("bad-lines.json", jsonLines(30000, "{\"id\":}\n") + good);
    const Result bad = kestrum({"run-filter", ".id", badFile});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(bad.out.isEmpty());
    EXPECT_TRUE(bad.err.startsWith("jq error: jq: parse error: ")) << bad.err.toStdString();
    // A filter that halts ends the reading there, as jq does: the bad document further on is
    // never read.
    const Result halted = kestrum({"run-filter", "halt", badFile});
    EXPECT_EQ(halted.exitCode, 0) << halted.err.toStdString();
    EXPECT_TRUE(halted.out.isEmpty());
}

namespace {

struct InProcessResult {
    int exitCode;
    QByteArray out;
    QByteArray err;
};

// runFilterCommand with an input limit of `limit` bytes, in a child of this process: the command
// leaves its jq state and values to the process's exit, as it does when it is the program, and
// the child ends without freeing them (nor the leak check's report of them). Standard input, when
// given, is a pipe fed `standardInput` from another thread.
InProcessResult runInProcess(const QStringList& arguments, qint64 limit,
                             const std::optional<QByteArray>& standardInput = std::nullopt) {
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    const pid_t child = ::fork();
    if (child == 0) {
        std::thread writer;
        if (standardInput) {
            // Closed on exec: a system jq started by the command must not hold the writing end.
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0)
                ::_exit(120);
            ::dup2(ends[0], STDIN_FILENO);
            ::close(ends[0]);
            writer = std::thread([bytes = *standardInput, fd = ends[1]] {
                for (qsizetype at = 0; at < bytes.size();) {
                    const ssize_t wrote = ::write(fd, bytes.constData() + at, size_t(bytes.size() - at));
                    if (wrote <= 0)
                        break;
                    at += wrote;
                }
                ::close(fd);
            });
        }
        const int exitCode = runFilterCommand(arguments, out, err, limit);
        if (standardInput) {
            // What the command did not read is drained, so that the writer ends.
            char sink[1 << 16];
            while (::read(STDIN_FILENO, sink, sizeof sink) > 0) {
            }
            writer.join();
        }
        std::fflush(out);
        std::fflush(err);
        ::_exit(exitCode);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the command's child ended with status " << status;
    const auto readBack = [](FILE* file) {
        QByteArray bytes;
        std::rewind(file);
        char chunk[1 << 16];
        for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
            bytes.append(chunk, qsizetype(got));
        std::fclose(file);
        return bytes;
    };
    const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const QByteArray outBytes = readBack(out);
    return {exitCode, outBytes, readBack(err)};
}

} // namespace

// An input that fails before the last one fails the run, with either engine and whichever way
// the input is read (jq itself prints the line and ends with 0 when a later input succeeds):
// "jq error: " and every failing input's line, in order, no output, exit status 1. A halt after
// such an input does not make the run a success either.
TEST(RunFilterCommandTest, AnInputThatFailsBeforeTheLastFailsTheRun) {
    const QByteArray text = "{\"a\":2}\n{\"a\":\"x\"}\n{\"a\":[]}\n{\"a\":5}\n";
    const QString file = testsupport::writeScratchFile("ab.jsonl", text);
    const QString first = QStringLiteral(R"(string ("x") and number (1) cannot be added)");
    const QString second = QStringLiteral(R"(array ([]) and number (1) cannot be added)");
    const auto expectFailure = [&](int exitCode, const QString& out, const QString& err) {
        EXPECT_EQ(exitCode, 1) << err.toStdString();
        EXPECT_EQ(out, "");
        EXPECT_TRUE(err.startsWith("jq error: jq: error")) << err.toStdString();
        const QStringList lines = err.trimmed().split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 2) << err.toStdString();
        EXPECT_TRUE(lines[0].endsWith(first)) << err.toStdString();
        EXPECT_TRUE(lines[1].startsWith("jq: error") && lines[1].endsWith(second)) << err.toStdString();
    };
    for (const QString& engine : enginesHere()) {
        chooseEngine(engine);
        for (const QString& filter :
             {QStringLiteral(".a + 1"), QStringLiteral("if .a == 5 then halt else .a + 1 end")}) {
            SCOPED_TRACE((engine + QLatin1Char(' ') + filter).toStdString());
            const Result fromFile = kestrum({"run-filter", "-c", filter, file});
            expectFailure(fromFile.exitCode, fromFile.out, fromFile.err);
            const Result fromPipe = kestrum({"run-filter", "-c", filter, "-"}, text);
            expectFailure(fromPipe.exitCode, fromPipe.out, fromPipe.err);
        }
        // Caught, the errors leave the outputs.
        const Result caught = kestrum({"run-filter", "-c", "(.a + 1)?", file});
        EXPECT_EQ(caught.exitCode, 0) << caught.err.toStdString();
        EXPECT_EQ(caught.out, "3\n6\n");
    }
    chooseEngine(QStringLiteral("libjq"));
    // Past the input limit, a document at a time.
    const InProcessResult streamed = runInProcess({"-c", ".a + 1", file}, 16);
    expectFailure(streamed.exitCode, QString::fromUtf8(streamed.out), QString::fromUtf8(streamed.err));
}

// The input limit guards what is held at once: a file or standard input larger than it runs a
// document at a time (with the output of a run that holds it whole), and only a document larger
// than the limit is refused. The limit is lowered to a few kilobytes here.
TEST(RunFilterCommandTest, StreamsPastTheInputLimitADocumentAtATime) {
    chooseEngine(QStringLiteral("libjq"));
    const qint64 limit = 4096;
    const QByteArray lines = jsonLines(3000);
    QByteArray accented;
    for (int i = 0; i < 20000; ++i)
        accented += "\"caf\xc3\xa9 \xe2\x82\xac " + QByteArray::number(i) + "\"\n";
    const QByteArray large = "[" + QByteArray(limit, ' ') + "1]\n";
    const QString linesFile = testsupport::writeScratchFile("limit-lines.json", lines);
    const QString accentedFile = testsupport::writeScratchFile("limit-accented.json", accented);
    const QString largeDocumentFile =
        testsupport::writeScratchFile("limit-large-document.json", lines + large + lines);
    const QString notUtf8File = testsupport::writeScratchFile("limit-latin1.json", lines + "\"caf\xe9\"\n");
    const QString smallFile = testsupport::writeScratchFile("limit-small.json", "[1,2]");
    // Outputs that are empty lines, or end with a line feed of their own, keep their line feeds.
    const QByteArray emptyStrings = QByteArray("\"\"\n").repeated(3000);
    const QByteArray lineFeedStrings = QByteArray("\"a\\n\"\n").repeated(2000);
    const QString emptyStringsFile = testsupport::writeScratchFile("limit-empty-strings.json", emptyStrings);
    const QByteArray everyId = runInProcess({"--compact", "[.id, .big]", linesFile}, qint64(1) << 30).out;
    ASSERT_EQ(everyId.count('\n'), 3000);
    const QByteArray everyWord = runInProcess({".", accentedFile}, qint64(1) << 30).out;
    ASSERT_EQ(everyWord.count('\n'), 20000);
    const QString tooLarge =
        QStringLiteral("jq error: jq: error: a document of the input is larger than 4.1 kB");

    const struct {
        QStringList arguments;
        std::optional<QByteArray> standardInput;
        int exitCode;
        QByteArray out;
        QString errStart;
    } cases[] = {
        {{"--compact", "[.id, .big]", linesFile}, std::nullopt, 0, everyId, {}},
        {{"--compact", "[.id, .big]", "-"}, lines, 0, everyId, {}},
        {{".", accentedFile}, std::nullopt, 0, everyWord, {}},
        {{".", "-"}, accented, 0, everyWord, {}},
        {{"--compact", ".", smallFile}, std::nullopt, 0, "[1,2]\n", {}},
        {{"empty", linesFile}, std::nullopt, 0, "", {}},
        {{"--raw", ".", emptyStringsFile}, std::nullopt, 0, QByteArray(3000, '\n'), {}},
        {{"--raw", ".", "-"}, lineFeedStrings, 0, QByteArray("a\n\n").repeated(2000), {}},
        {{".id", largeDocumentFile}, std::nullopt, 1, "", tooLarge},
        {{".id", "-"}, lines + large, 1, "", tooLarge},
        {{".id", "-"}, lines + "{\"id\":}\n" + lines, 1, "", "jq error: jq: error: "},
        {{".", notUtf8File},
         std::nullopt,
         2,
         "",
         "kestrum run-filter: " + notUtf8File + " is not UTF-8 text"},
        {{".", "-"}, lines + "\"caf\xe9\"\n", 2, "", "kestrum run-filter: - is not UTF-8 text"},
        {{".", "-"}, lines + "\"caf\xc3", 2, "", "kestrum run-filter: - is not UTF-8 text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const InProcessResult result = runInProcess(c.arguments, limit, c.standardInput);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err.toStdString();
        EXPECT_EQ(result.out, c.out);
        EXPECT_TRUE(QString::fromUtf8(result.err).startsWith(c.errStart)) << result.err.toStdString();
    }

    // With a limit above a megabyte, a pipe runs as it comes, JSON Lines or one large document:
    // both give the output of a run that holds the input whole.
    const QByteArray moreLines = jsonLines(60000);
    QByteArray array = "[";
    for (int i = 0; i < 200000; ++i)
        array += QByteArray::number(i) + ",\n";
    array += "0]\n";
    const qint64 megabytes = qint64(3) << 20;
    ASSERT_GT(moreLines.size(), megabytes);
    ASSERT_GT(array.size(), qint64(1) << 20);
    const QByteArray moreIds =
        runInProcess({"--compact", "[.id, .big]", "-"}, qint64(1) << 30, std::optional<QByteArray>(moreLines))
            .out;
    ASSERT_EQ(moreIds.count('\n'), 60000);
    EXPECT_EQ(runInProcess({"--compact", "[.id, .big]", "-"}, megabytes, moreLines).out, moreIds);
    EXPECT_EQ(runInProcess({"length", "-"}, megabytes, array).out, "200001\n");
    EXPECT_EQ(runInProcess({"length", "-"}, megabytes, array + moreLines + moreLines).out.count('\n'),
              120001);

    // The system jq may take what a file's documents are allowed: the limit still holds for it.
    if (QFile::exists(CLIEngine::appleJQPath())) {
        chooseEngine(QStringLiteral("cli-apple"));
        const InProcessResult held = runInProcess({".id", linesFile}, limit);
        EXPECT_EQ(held.exitCode, 2);
        EXPECT_TRUE(
            held.err.startsWith("kestrum run-filter: cannot read " + linesFile.toUtf8() + ": The file "))
            << held.err.toStdString();
        EXPECT_TRUE(held.err.contains("is larger than 4.1 kB.")) << held.err.toStdString();
        // A pipe is read by jq itself.
        const InProcessResult piped =
            runInProcess({"--compact", "[.id, .big]", "-"}, megabytes * 2, moreLines);
        EXPECT_EQ(piped.exitCode, 0) << piped.err.toStdString();
        EXPECT_EQ(piped.out.count('\n'), 60000);
        chooseEngine(QStringLiteral("libjq"));
    }
}

namespace {

// Writes `bytes` to a file whose name's bytes need not be UTF-8.
void writeFileNamed(const QByteArray& name, const QByteArray& bytes) {
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << name.toStdString();
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    ::close(fd);
}

// `kestrum run-filter FILTER FOLDER/NAME`, the name given as a shell's printf writes it (octal
// escapes for bytes that are not UTF-8), as a user's shell hands it over.
RestartResult kestrumOnNamedFile(const QString& filter, const QString& folder, const QString& printfName) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("GLIBC_TUNABLES"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("/bin/sh"),
                  {"-c", R"sh(exec "$0" run-filter --compact "$1" "$2/$(printf "$3")")sh", KESTRUM_EXECUTABLE,
                   filter, folder, printfName});
    return finishWatchingRestart(process);
}

} // namespace

// A file name that is not UTF-8 is opened by its bytes, as jq opens it, and shown readably.
TEST(RunFilterCommandTest, FileNamesThatAreNotUtf8AreOpenedByTheirBytes) {
    const QString folder = testsupport::testFolder();
    const QByteArray folderBytes = QFile::encodeName(folder);
    writeFileNamed(folderBytes + "/small\xff.json", "[1,2]");
    writeFileNamed(folderBytes + "/latin\xe9.json", "\"caf\xe9\"");
    writeFileNamed(folderBytes + "/large\xff.json", "[" + QByteArray(9 << 20, ' ') + "1]");
    const QString replacement(QChar::ReplacementCharacter);
    const struct {
        QString engine;
        QString filter;
        QString printfName;
        int exitCode;
        QString out;
        QString errStart;
        bool restarted = false;
    } cases[] = {
        {"libjq", "length", R"(small\377.json)", 0, "2\n", {}},
        {"cli-apple", "length", R"(small\377.json)", 0, "2\n", {}},
        // As jq names it: the bytes that are not UTF-8 become U+FFFD.
        {"libjq",
         "input_filename",
         R"(small\377.json)",
         0,
         "\"" + folder + "/small" + replacement + ".json\"\n",
         {}},
        // A large input still starts again with huge pages, found by its bytes.
        {"libjq", "[$ENV.GLIBC_TUNABLES, length]", R"(large\377.json)", 0, "[null,1]\n", {}, true},
        {"libjq",
         "length",
         R"(gone\377.json)",
         2,
         {},
         "kestrum run-filter: cannot read " + folder + "/gone" + replacement + ".json: The file \"" + folder +
             "/gone" + replacement + ".json\" does not exist."},
        {"libjq",
         "length",
         R"(latin\351.json)",
         2,
         {},
         "kestrum run-filter: " + folder + "/latin" + replacement + ".json is not UTF-8 text"},
    };
    for (const auto& c : cases) {
        if (c.engine == u"cli-apple" && !QFile::exists(CLIEngine::appleJQPath()))
            continue;
        SCOPED_TRACE((c.engine + QLatin1Char(' ') + c.printfName).toStdString());
        chooseEngine(c.engine);
        const RestartResult result = kestrumOnNamedFile(c.filter, folder, c.printfName);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err.toStdString();
        EXPECT_EQ(result.out, c.out);
        EXPECT_TRUE(result.err.startsWith(c.errStart)) << result.err.toStdString();
        EXPECT_EQ(result.restartTunables.has_value(), c.restarted);
    }
    chooseEngine(QStringLiteral("libjq"));
}

namespace {

// The command with standard input on a pipe that never ends (`yes LINE`), stopped after a while
// if it has not ended by then.
Result kestrumOnEndlessInput(const QStringList& arguments, const QByteArray& line) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {-1, {}, QStringLiteral("no pipe")};
    const auto previousHandler = ::signal(SIGPIPE, SIG_IGN);
    QProcess process;
    process.setChildProcessModifier([fd = ends[0]] { ::dup2(fd, STDIN_FILENO); });
    process.start(QStringLiteral(KESTRUM_EXECUTABLE), arguments);
    ::close(ends[0]);
    std::thread writer([fd = ends[1], chunk = line.repeated(4096)] {
        while (::write(fd, chunk.constData(), size_t(chunk.size())) > 0) {
        }
    });
    const bool finished = process.waitForFinished(20000);
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    writer.join();
    ::close(ends[1]);
    ::signal(SIGPIPE, previousHandler);
    if (!finished)
        return {-1, {}, QStringLiteral("did not end")};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// `bash -c SCRIPT` with the program as $0 and the scratch folder as $1, in that folder.
Result kestrumInBash(const QString& script, const QByteArray& standardInput = {}) {
    QProcess process;
    process.setWorkingDirectory(testsupport::scratchDir());
    process.start(QStringLiteral("/bin/bash"), {"-c", script, KESTRUM_EXECUTABLE, testsupport::scratchDir()});
    process.write(standardInput);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {-1, {}, QStringLiteral("timed out")};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// The command with standard input on a pipe that gets `bytes` and then stays open, its writer
// waiting: what the command does with the documents that came, stopped after a while if it has
// not ended by then.
Result kestrumOnOpenPipe(const QStringList& arguments, const QByteArray& bytes) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {-1, {}, QStringLiteral("no pipe")};
    QProcess process;
    process.setChildProcessModifier([fd = ends[0]] { ::dup2(fd, STDIN_FILENO); });
    process.start(QStringLiteral(KESTRUM_EXECUTABLE), arguments);
    ::close(ends[0]);
    const bool written = ::write(ends[1], bytes.constData(), size_t(bytes.size())) == bytes.size();
    const bool finished = process.waitForFinished(20000);
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    ::close(ends[1]);
    if (!written || !finished)
        return {-1, {}, QStringLiteral("did not end")};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

// On a pipe whose writer has not gone, each document runs as soon as it is whole, as with jq: a
// halt, or a filter that reads no further, ends the program whatever the writer does next, on
// standard input and on a FIFO named as the file, whatever the text's shape.
TEST(RunFilterCommandTest, APipesDocumentsRunAsTheyCome) {
    chooseEngine(QStringLiteral("libjq"));
    const QByteArray two = "{\"a\":1}\n{\"a\":2}\n";
    const QByteArray pretty = "{\n  \"a\": 1\n}\n[\n  2,\n  3\n]\n";
    const struct {
        QStringList arguments;
        QByteArray bytes;
        QString out;
    } cases[] = {
        {{"--compact", ".a, (if .a == 2 then halt else empty end)", "-"}, two, "1\n2\n"},
        {{"--compact", "first(inputs) | ., halt", "-"}, two, "{\"a\":2}\n"},
        {{"--compact", "input | .a, halt", "-"}, two, "2\n"},
        {{"--compact", "input_line_number, halt", "-"}, two, "1\n"},
        {{"--compact", "if type == \"array\" then ., halt else empty end", "-"}, pretty, "[2,3]\n"},
        {{"--compact", "halt", "-"}, "1\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Result result = kestrumOnOpenPipe(QStringList{"run-filter"} + c.arguments, c.bytes);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_EQ(result.out, c.out);
    }

    // A FIFO whose writer stays open.
    const Result fifo = kestrumInBash(
        R"(rm -f open-fifo && mkfifo open-fifo && exec 3<>open-fifo && printf '{"a":1}\n{"a":2}\n' >&3 && )"
        R"(exec "$0" run-filter --compact '.a, (if .a == 2 then halt else empty end)' open-fifo)");
    EXPECT_EQ(fifo.exitCode, 0) << fifo.err.toStdString();
    EXPECT_EQ(fifo.out, "1\n2\n");
}

// A halt ends the run where it stands, as it ends jq: with the outputs before it and its status,
// nothing after it read, so an endless pipe ends and a bad document further on is never met.
TEST(RunFilterCommandTest, AHaltEndsTheReadingAtOnce) {
    chooseEngine(QStringLiteral("libjq"));
    const QString badLater = testsupport::writeScratchFile("halt-bad-later.json",
                                                           jsonLines(3000) + "{\"id\":\n" + jsonLines(3000));
    const QByteArray large = jsonLines(100000);
    const QString largeFile = testsupport::writeScratchFile("halt-large.json", large);
    const struct {
        QStringList arguments;
        bool endless;
        int exitCode;
        QString out;
        QString errStart;
    } cases[] = {
        {{"halt", "-"}, true, 0, "", {}},
        {{"--compact", ".a, halt", "-"}, true, 0, "1\n", {}},
        {{"halt_error", "-"}, true, 1, "", "jq error: {\"a\":1}"},
        {{"\"stop\" | halt_error(3)", "-"}, true, 1, "", "jq error: stop"},
        {{"--compact", "if input_line_number == 3 then halt else . end", "-"},
         true,
         0,
         "{\"a\":1}\n{\"a\":1}\n",
         {}},
        {{"--compact", "first(inputs) | ., halt", "-"}, true, 0, "{\"a\":1}\n", {}},
        {{"if .id == 5 then halt else empty end", badLater}, false, 0, "", {}},
        {{".id, halt", badLater}, false, 0, "0\n", {}},
        {{"if .id == 5 then halt else empty end", largeFile}, false, 0, "", {}},
        {{"if .id == 5 then halt else empty end", "-"}, false, 0, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Result result =
            c.endless ? kestrumOnEndlessInput(QStringList{"run-filter"} + c.arguments, "{\"a\":1}\n")
                      : kestrum(QStringList{"run-filter"} + c.arguments,
                                c.arguments.last() == u"-" ? large : QByteArray());
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err.toStdString();
        EXPECT_EQ(result.out, c.out);
        EXPECT_TRUE(result.err.startsWith(c.errStart)) << result.err.toStdString();
    }

    // Nor is the rest of a file too large to be held checked beforehand: bytes that are not
    // UTF-8 a few megabytes after the halt are never met (the input limit lowered to a few
    // kilobytes here; the text is read a megabyte at a time).
    const QString latin1Later =
        testsupport::writeScratchFile("halt-latin1-later.json", jsonLines(60000) + "\"caf\xe9\"\n");
    const InProcessResult halted = runInProcess({".id, halt", latin1Later}, 4096);
    EXPECT_EQ(halted.exitCode, 0) << halted.err.toStdString();
    EXPECT_EQ(halted.out, "0\n");
}

// An output that standard output cannot take (a full disk, a closed descriptor) ends the command
// with jq's status 2 and the reason, with either engine, in the process that started again with
// huge pages too; a run with nothing to print has nothing to lose.
TEST(RunFilterCommandTest, AnOutputThatCannotBeWrittenIsAnError) {
    const QString small = testsupport::writeScratchFile("write-small.json", "{\"a\":[1,2]}");
    const QString large =
        testsupport::writeScratchFile("write-large.json", "[" + QByteArray(9 << 20, ' ') + "1]");
    const QString full = QStringLiteral("No space left on device");
    const QString closed = QStringLiteral("Bad file descriptor");
    const struct {
        QString engine;
        QString filter;
        QString file;
        bool closeOutput; // else the output goes to /dev/full
        int exitCode;
        QString reason;
    } cases[] = {
        {"libjq", ".", small, false, 2, full},      {"libjq", ".", small, true, 2, closed},
        {"libjq", ".", large, false, 2, full},      {"libjq", ".", large, true, 2, closed},
        {"libjq", "empty", small, false, 0, {}},    {"cli-apple", ".", small, false, 2, full},
        {"cli-apple", ".", small, true, 2, closed},
    };
    for (const auto& c : cases) {
        if (c.engine == u"cli-apple" && !QFile::exists(CLIEngine::appleJQPath()))
            continue;
        SCOPED_TRACE((c.engine + QLatin1Char(' ') + c.filter + QLatin1Char(' ') +
                      QFileInfo(c.file).fileName() + (c.closeOutput ? " >&-" : " >/dev/full"))
                         .toStdString());
        chooseEngine(c.engine);
        QProcess process;
        if (c.closeOutput)
            process.setChildProcessModifier([] { ::close(STDOUT_FILENO); });
        else
            process.setStandardOutputFile(QStringLiteral("/dev/full"));
        process.start(QStringLiteral(KESTRUM_EXECUTABLE), {"run-filter", c.filter, c.file});
        ASSERT_TRUE(process.waitForFinished(60000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.exitCode) << err.toStdString();
        EXPECT_EQ(err, c.reason.isEmpty()
                           ? QString()
                           : QStringLiteral("kestrum run-filter: writing output failed: %1\n").arg(c.reason));
    }
    chooseEngine(QStringLiteral("libjq"));
}

// A FIFO or a character device named as the file is read as standard input is (a shell's <(…),
// a named pipe, /dev/stdin, /proc/self/fd/0, /dev/null), and a file that reports no size (under
// /proc) by reading it; what cannot be read is refused, naming the whole path.
// A run whose reader has gone ends soon after, as jq does, with either engine: an output past
// what is held back is printed as it comes, so the first write after the reader went ends the
// process with SIGPIPE's status (141 in the shell), however much more the filter would give; a
// reader that goes while the output is still held is noticed at once. Where SIGPIPE is ignored
// the failed write ends the run with its error, 2. A run that fails after part of a large output
// was printed prints the rest that came before the failure, then the error.
TEST(RunFilterCommandTest, ARunEndsSoonAfterItsReaderHasGone) {
    testsupport::writeScratchFile("reader-one.json", "1");
    QByteArray lines;
    for (int i = 0; i < 300'000; ++i)
        lines += "{\"a\":" + QByteArray::number(i) + "}\n";
    testsupport::writeScratchFile("reader-lines.jsonl", lines);
    const QString brokenPipe = QStringLiteral("kestrum run-filter: writing output failed: Broken pipe\n");
    const struct {
        QString script;
        int exitCode;
        QString out;
        QString err;
    } cases[] = {
        {R"("$0" run-filter 'repeat(1)' reader-one.json | head -c 10; exit ${PIPESTATUS[0]})", 141,
         "1\n1\n1\n1\n1\n", ""},
        {R"("$0" run-filter -c .a reader-lines.jsonl | head -c 10; exit ${PIPESTATUS[0]})", 141,
         "0\n1\n2\n3\n4\n", ""},
        {R"("$0" run-filter 'range(1e12) | empty' reader-one.json | true; exit ${PIPESTATUS[0]})", 141, "",
         ""},
        {R"((trap '' PIPE; exec "$0" run-filter 'repeat(1)' reader-one.json) | head -c 4; exit ${PIPESTATUS[0]})",
         2, "1\n1\n", brokenPipe},
        {R"((trap '' PIPE; exec "$0" run-filter 'range(1e12) | empty' reader-one.json) | true; exit ${PIPESTATUS[0]})",
         2, "", brokenPipe},
        {R"("$0" run-filter -c '.a, (if .a == 299999 then error("x") else empty end)' reader-lines.jsonl | tail -c 7;
            exit ${PIPESTATUS[0]})",
         1, "299999\n", "jq error: jq: error (at reader-lines.jsonl:300000): x\n"},
    };
    qputenv("KESTRUM_RUN_MEMORY_MB", "64");
    for (const QString& engine : enginesHere()) {
        chooseEngine(engine);
        for (const auto& c : cases) {
            SCOPED_TRACE((engine + QLatin1Char(' ') + c.script).toStdString());
            const Result result = kestrumInBash(c.script);
            EXPECT_EQ(result.exitCode, c.exitCode) << result.err.toStdString();
            EXPECT_EQ(result.out, c.out);
            EXPECT_EQ(result.err, c.err);
        }
    }
    qunsetenv("KESTRUM_RUN_MEMORY_MB");
    chooseEngine(QStringLiteral("libjq"));
}

TEST(RunFilterCommandTest, PipesAndDevicesNamedAsTheFileAreRead) {
    chooseEngine(QStringLiteral("libjq"));
    const QString folder = testsupport::scratchDir() + QStringLiteral("/a-folder");
    QDir().mkpath(folder);
    const struct {
        QString script;
        QByteArray standardInput;
        int exitCode;
        QString out;
        QString errStart;
    } cases[] = {
        {R"(exec "$0" run-filter length <(printf '[1,2]'))", {}, 0, "2\n", {}},
        {R"(rm -f fifo && mkfifo fifo && { printf '[1,2]' > fifo & } && exec "$0" run-filter length fifo)",
         {},
         0,
         "2\n",
         {}},
        {R"(exec "$0" run-filter length "$1/fifo" < /dev/null & sleep 0.2; printf '[3]' > "$1/fifo"; wait $!)",
         {},
         0,
         "1\n",
         {}},
        {R"(exec "$0" run-filter length /dev/stdin)", "[1,2]", 0, "2\n", {}},
        {R"(exec "$0" run-filter length /proc/self/fd/0)", "[1,2,3]", 0, "3\n", {}},
        {R"(exec "$0" run-filter --compact '[., input_filename]' /dev/stdin)",
         "1",
         0,
         "[1,\"/dev/stdin\"]\n",
         {}},
        {R"(exec "$0" run-filter . /dev/null)", {}, 0, "", {}},
        {R"(exec "$0" run-filter . /proc/self/status)", {}, 1, "", "jq error: jq: parse error: "},
        {R"(exec "$0" run-filter . "$1/a-folder")",
         {},
         2,
         "",
         "kestrum run-filter: cannot read " + folder + ": \"" + folder +
             "\" is not a file, a pipe or a device that can be read.\n"},
        {R"(exec "$0" run-filter . "$1/gone/x.json")",
         {},
         2,
         "",
         "kestrum run-filter: cannot read " + testsupport::scratchDir() + "/gone/x.json: The file \"" +
             testsupport::scratchDir() + "/gone/x.json\" does not exist.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script.toStdString());
        const Result result = kestrumInBash(c.script, c.standardInput);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err.toStdString();
        EXPECT_EQ(result.out, c.out);
        EXPECT_TRUE(result.err.startsWith(c.errStart)) << result.err.toStdString();
    }

    // A FIFO's text larger than the input limit runs a document at a time, as a pipe's does.
    const QByteArray lines = jsonLines(3000);
    const QString file = testsupport::writeScratchFile("fifo-lines.json", lines);
    const QByteArray everyId =
        runInProcess({"--compact", "[.id, input_line_number]", file}, qint64(1) << 30).out;
    ASSERT_EQ(everyId.count('\n'), 3000);
    const QString fifo = testsupport::scratchDir() + QStringLiteral("/fifo-limit");
    QFile::remove(fifo);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The writer is a process of its own: a thread of this process, busy when the command's child
    // is forked, may hold a lock the child then waits for forever.
    const QByteArray fifoName = QFile::encodeName(fifo);
    const pid_t writer = ::fork();
    if (writer == 0) {
        const int fd = ::open(fifoName.constData(), O_WRONLY);
        for (qsizetype at = 0; fd >= 0 && at < lines.size();) {
            const ssize_t wrote = ::write(fd, lines.constData() + at, size_t(lines.size() - at));
            if (wrote <= 0)
                break;
            at += wrote;
        }
        ::_exit(0);
    }
    const InProcessResult streamed = runInProcess({"--compact", "[.id, input_line_number]", fifo}, 4096);
    int writerStatus = 0;
    EXPECT_EQ(::waitpid(writer, &writerStatus, 0), writer);
    EXPECT_EQ(streamed.exitCode, 0) << streamed.err.toStdString();
    EXPECT_EQ(streamed.out, everyId);
}

// input_filename, input_line_number and $JQ_BUILD_CONFIGURATION give what jq 1.8.2 gives, for a
// named file and for standard input, whichever way the text is read: mapped and parsed by jq,
// by simdjson (from a megabyte), or a piece at a time past the input limit.
// An error line names where the failed input stood as jq's command line does, with either
// engine: the file as the user named it (or "<stdin>") and the lines jq had read by then, on every
// road of a run (a small file, one read by simdjson, one past the input limit run a document at a
// time). What a filter printed with debug or stderr never fails a run, however much it looks
// like jq's line.
TEST(RunFilterCommandTest, AnErrorLineNamesTheFailedInputsPlace) {
    const QByteArray small = "1\n\"x\"\n3\n";
    testsupport::writeScratchFile("errs.json", small);
    const QByteArray many = QByteArray("1\n").repeated(600'000) + "\"x\"\n3\n";
    const QString manyFile = testsupport::writeScratchFile("many-errs.json", many);
    testsupport::writeScratchFile("msg.json", R"({"msg":"jq: error (at line 3): bad value"})");
    testsupport::writeScratchFile("nums.json", "1 2 3");
    const QString added = QStringLiteral(R"(string ("x") and number (1) cannot be added)");
    // A stderr text printed for each of the three inputs, and the text as an output each time.
    const auto threeTimes = [](const char* json) { return (QString::fromUtf8(json) + "\n").repeated(3); };
    const struct {
        QStringList arguments;
        QByteArray standardInput;
        int exitCode;
        QString out;
        QString err;
    } cases[] = {
        {{"-c", ".+1", "errs.json"}, {}, 1, "", "jq error: jq: error (at errs.json:2): " + added + "\n"},
        {{"-c", ".+1", "-"}, small, 1, "", "jq error: jq: error (at <stdin>:2): " + added + "\n"},
        // An output past what is held is printed as it comes, as jq prints it, the error after it.
        {{"-c", ".+1", manyFile},
         {},
         1,
         QString("2\n").repeated(600'000) + "4\n",
         "jq error: jq: error (at " + manyFile + ":600001): " + added + "\n"},
        {{"-c", "(.+1)?", "errs.json"}, {}, 0, "2\n4\n", ""},
        {{"-c", ".msg | debug | length", "msg.json"}, {}, 0, "32\n", ""},
        {{"-c", R"("jq: error (at x)\n" | stderr | empty)", "msg.json"}, {}, 0, "", ""},
        {{"-c", R"("jq: error (at nums.json:99): fake\n" | stderr | .)", "nums.json"},
         {},
         0,
         threeTimes(R"("jq: error (at nums.json:99): fake\n")"),
         ""},
        {{"-c", R"("jq: error (at nums.json:2): fake\n" | stderr | .)", "nums.json"},
         {},
         0,
         threeTimes(R"("jq: error (at nums.json:2): fake\n")"),
         ""},
        {{"-c", R"("x\njq: error (at nums.json:99): fake\n" | stderr | .)", "nums.json"},
         {},
         0,
         threeTimes(R"("x\njq: error (at nums.json:99): fake\n")"),
         ""},
        {{"-c", R"("jq: error (at nums.json:99): fake" | stderr | .)", "nums.json"},
         {},
         0,
         threeTimes(R"("jq: error (at nums.json:99): fake")"),
         ""},
        {{"-c", R"("jq: error (at <stdin>:1): fake\n" | stderr | .)", "-"},
         "1 2 3",
         0,
         threeTimes(R"("jq: error (at <stdin>:1): fake\n")"),
         ""},
    };
    for (const QString& engine : enginesHere()) {
        chooseEngine(engine);
        for (const auto& c : cases) {
            SCOPED_TRACE((engine + QLatin1Char(' ') + c.arguments.join(' ')).toStdString());
            QProcess process;
            process.setWorkingDirectory(testsupport::scratchDir());
            process.start(QStringLiteral(KESTRUM_EXECUTABLE), QStringList{"run-filter"} + c.arguments);
            process.write(c.standardInput);
            process.closeWriteChannel();
            ASSERT_TRUE(process.waitForFinished(60000));
            EXPECT_EQ(process.exitCode(), c.exitCode);
            EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()), c.out);
            EXPECT_EQ(QString::fromUtf8(process.readAllStandardError()), c.err);
        }
    }
    chooseEngine(QStringLiteral("libjq"));
    // Past the input limit, a document at a time.
    const InProcessResult streamed = runInProcess({"-c", ".+1", manyFile}, 4096);
    EXPECT_EQ(streamed.exitCode, 1);
    EXPECT_EQ(QString::fromUtf8(streamed.err),
              "jq error: jq: error (at " + manyFile + ":600001): " + added + "\n");
}

TEST(RunFilterCommandTest, InputBuiltinsAnswerAsJqDoes) {
    chooseEngine(QStringLiteral("libjq"));
    const QByteArray lines = "1\n2\n\n[3,\n4]\n5";
    const QString linesFile = testsupport::writeScratchFile("numbers.json", lines);
    const QByteArray breaks = "{\"id\":0}\n\n{\"id\":1}\r\n{\"id\":2}\n\n{\"id\":3}\r\n";
    const QString breaksFile = testsupport::writeScratchFile("breaks.json", breaks);
    // Lines longer than jq's 4091-byte reads, one of them of two-byte characters.
    QByteArray accented;
    for (int i = 0; i < 3000; ++i)
        accented += "\xc3\xa9";
    const QByteArray longLines =
        "{\"a\":\"" + QByteArray(5000, 'x') + "\"} {\"b\":1}\n[1,\n\"" + accented + "\"] 7 8\n";
    const QString longFile = testsupport::writeScratchFile("long-lines.json", longLines);
    // A megabyte and more: read by simdjson, or a piece at a time under a small limit.
    const QByteArray many = jsonLines(40000);
    const QString manyFile = testsupport::writeScratchFile("many-lines.json", many);
    QByteArray array = "[\n";
    for (int i = 0; i < 400000; ++i)
        array += "1,\n";
    array += "2\n]\n";
    testsupport::writeScratchFile("array-lines.json", array);
    const QString numbered = QStringLiteral("--compact");
    const QString manyFilter = QStringLiteral("select(.id % 10000 == 9999) | [.id, input_line_number]");
    const QByteArray manyOut = "[9999,15000]\n[19999,30000]\n[29999,45000]\n[39999,60000]\n";
    const struct {
        QStringList arguments;
        std::optional<QByteArray> standardInput;
        QByteArray out;
        qint64 limit = 0; // else the command runs in process under this input limit
    } cases[] = {
        {{"input_filename", "numbers.json"},
         std::nullopt,
         "\"numbers.json\"\n\"numbers.json\"\n\"numbers.json\"\n\"numbers.json\"\n"},
        {{"input_filename", linesFile}, std::nullopt, ("\"" + linesFile + "\"\n").toUtf8().repeated(4)},
        {{"input_filename", "-"}, "1", "\"<stdin>\"\n"},
        {{numbered, "[., input_line_number]", "numbers.json"},
         std::nullopt,
         "[1,1]\n[2,2]\n[[3,4],5]\n[5,5]\n"},
        {{numbered, "[., input_line_number]", "-"}, lines, "[1,1]\n[2,2]\n[[3,4],5]\n[5,5]\n"},
        {{numbered, "[.id, input_line_number]", "breaks.json"}, std::nullopt, "[0,1]\n[1,3]\n[2,4]\n[3,6]\n"},
        {{numbered, "[.id, input_line_number]", "-"}, breaks, "[0,1]\n[1,3]\n[2,4]\n[3,6]\n"},
        {{"input_line_number", "long-lines.json"}, std::nullopt, "1\n1\n3\n3\n3\n"},
        {{"input_line_number", "-"}, "1 2\n3", "1\n1\n1\n"},
        {{"input_line_number", "-"}, "\"a\"", "0\n"},
        {{numbered, "[input_line_number, ([inputs] | length), input_line_number]", "-"}, breaks, "[1,3,6]\n"},
        {{numbered, manyFilter, "many-lines.json"}, std::nullopt, manyOut},
        {{numbered, manyFilter, "-"}, many, manyOut},
        {{numbered, manyFilter, manyFile}, std::nullopt, manyOut, 4096},
        {{numbered, manyFilter, "-"}, many, manyOut, 4096},
        {{numbered, "[length, input_line_number]", "array-lines.json"}, std::nullopt, "[400001,400003]\n"},
        {{"$JQ_BUILD_CONFIGURATION | type", "numbers.json"},
         std::nullopt,
         "\"string\"\n\"string\"\n\"string\"\n\"string\"\n"},
        {{numbered, "$ARGS", "-"}, "1", "{\"positional\":[],\"named\":{}}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            (c.arguments.join(' ') + QStringLiteral(" limit ") + QString::number(c.limit)).toStdString());
        if (c.limit > 0) {
            const InProcessResult result = runInProcess(c.arguments, c.limit, c.standardInput);
            EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
            EXPECT_EQ(result.out, c.out);
            continue;
        }
        QProcess process;
        process.setWorkingDirectory(testsupport::scratchDir());
        process.start(QStringLiteral(KESTRUM_EXECUTABLE), QStringList{"run-filter"} + c.arguments);
        process.write(c.standardInput.value_or(QByteArray()));
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        EXPECT_EQ(process.readAllStandardOutput(), c.out);
    }
}

// With the system jq, input_filename gives what jq run directly gives: the file's name as the user
// named it (relative, absolute, one that begins with "-"), and jq's own answer for standard
// input; never the private copy's name.
TEST(RunFilterCommandTest, TheSystemJQSeesTheUsersFileName) {
    if (!QFile::exists(CLIEngine::appleJQPath()))
        GTEST_SKIP() << "no system jq";
    const QString folder = testsupport::testFolder();
    testsupport::writeScratchFile("named.json", "{\"a\":1}\n");
    QFile::copy(testsupport::scratchDir() + "/named.json", folder + "/named.json");
    QFile::copy(testsupport::scratchDir() + "/named.json", folder + "/-dash.json");
    const auto runIn = [&folder](const QString& program, const QStringList& arguments,
                                 bool fromStandardInput) {
        QProcess process;
        process.setWorkingDirectory(folder);
        if (fromStandardInput)
            process.setStandardInputFile(folder + "/named.json");
        process.start(program, arguments);
        process.waitForFinished(60000);
        return process.readAllStandardOutput() + process.readAllStandardError();
    };
    const struct {
        QStringList kestrum;
        QStringList jq;
        bool fromStandardInput;
    } cases[] = {
        {{"named.json"}, {"named.json"}, false},
        {{"./named.json"}, {"./named.json"}, false},
        {{folder + "/named.json"}, {folder + "/named.json"}, false},
        {{"--", "-dash.json"}, {"--", "-dash.json"}, false},
        {{"-"}, {}, true},
    };
    chooseEngine(QStringLiteral("cli-apple"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kestrum.join(' ').toStdString());
        const QByteArray expected = runIn(
            CLIEngine::appleJQPath(), QStringList{"-c", "[input_filename, .a]"} + c.jq, c.fromStandardInput);
        ASSERT_TRUE(expected.endsWith(",1]\n")) << expected.toStdString();
        EXPECT_EQ(runIn(QStringLiteral(KESTRUM_EXECUTABLE),
                        QStringList{"run-filter", "--compact", "[input_filename, .a]"} + c.kestrum,
                        c.fromStandardInput),
                  expected);
    }
    EXPECT_TRUE(stagingFiles().isEmpty());
    chooseEngine(QStringLiteral("libjq"));
}

// A run with the system jq that a signal ends leaves no copy of the input behind (none is made:
// jq reads the input itself) and no jq running, and ends by that signal, as a shell expects.
TEST(RunFilterCommandTest, ASignalLeavesNoCopyOfTheInputAndNoJQ) {
    if (!QFile::exists(CLIEngine::appleJQPath()))
        GTEST_SKIP() << "no system jq";
    chooseEngine(QStringLiteral("cli-apple"));
    const QString input = testsupport::writeScratchFile("interrupted.json", "[1,2,3]");
    const QString folder = privateTempDirectory();
    const QStringList before = QDir(folder).entryList(QDir::Files);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGKILL}) {
        SCOPED_TRACE(signal);
        for (const bool fromStandardInput : {true, false}) {
            SCOPED_TRACE(fromStandardInput ? "standard input" : "named file");
            QProcess process;
            if (fromStandardInput)
                process.setStandardInputFile(input);
            process.start(
                QStringLiteral(KESTRUM_EXECUTABLE),
                {"run-filter", "last(range(1e12))", fromStandardInput ? QStringLiteral("-") : input});
            ASSERT_TRUE(process.waitForStarted());
            QList<qint64> children;
            ASSERT_TRUE(testsupport::waitFor(
                [&] {
                    children = testsupport::childrenOf(process.processId());
                    return !children.isEmpty();
                },
                20000));
            // While jq runs, the private folder holds nothing of the run.
            EXPECT_EQ(QDir(folder).entryList(QDir::Files), before);
            ::kill(pid_t(process.processId()), signal);
            ASSERT_TRUE(process.waitForFinished(10000));
            EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
            EXPECT_EQ(process.exitCode(), signal);
            EXPECT_EQ(QDir(folder).entryList(QDir::Files), before);
            EXPECT_TRUE(stagingFiles().isEmpty()) << stagingFiles().join(' ').toStdString();
            for (const qint64 child : children) {
                EXPECT_TRUE(testsupport::waitFor([&] { return testsupport::processIsGone(child); }, 2000));
                if (!testsupport::processIsGone(child))
                    ::kill(pid_t(child), SIGKILL);
            }
            for (const QString& name : stagingFiles())
                QFile::remove(privateTempDirectory() + QLatin1Char('/') + name);
        }
    }
    chooseEngine(QStringLiteral("libjq"));
}

// The system jq keeps to the run budget in run-filter too: a jq that would take more memory than
// the budget ends with the memory error and exit status 1. A runaway output is printed as it
// comes, as jq prints it, and holds no memory: far more of it than the budget passes through,
// until its reader goes.
TEST(RunFilterCommandTest, TheSystemJQKeepsToTheRunBudget) {
    if (!QFile::exists(CLIEngine::appleJQPath()))
        GTEST_SKIP() << "no system jq";
    chooseEngine(QStringLiteral("cli-apple"));
    const QString piece =
        testsupport::writeScratchFile("budget-piece.json", '"' + QByteArray(64 * 1024, 'x') + '"');
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KESTRUM_RUN_MEMORY_MB"), QStringLiteral("64"));
    for (const QStringList& arguments :
         {QStringList{"[range(1e9)] | length", piece}, QStringList{"[range(1e9)] | length", "-"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        QByteArray standardInput;
        if (arguments.last() == u"-") {
            QFile file(piece);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            standardInput = file.readAll();
        }
        const Result result = kestrum(QStringList{"run-filter"} + arguments, standardInput, environment);
        EXPECT_EQ(result.exitCode, 1) << result.err.toStdString();
        EXPECT_EQ(
            result.err,
            "jq error: jq: error: the filter needed more memory than Kestrum allows for runs (64 MB), so it "
            "was stopped\n");
        EXPECT_TRUE(result.out.isEmpty());
    }
    qputenv("KESTRUM_RUN_MEMORY_MB", "64");
    for (const QString& script :
         {QStringLiteral(R"("$0" run-filter --raw 'repeat(.)' budget-piece.json | head -c 200000000 | wc -c;
                            exit ${PIPESTATUS[0]})"),
          QStringLiteral(
              R"("$0" run-filter --raw 'repeat(.)' - < budget-piece.json | head -c 200000000 | wc -c;
                            exit ${PIPESTATUS[0]})")}) {
        SCOPED_TRACE(script.toStdString());
        const Result result = kestrumInBash(script);
        EXPECT_EQ(result.exitCode, 141) << result.err.toStdString();
        EXPECT_EQ(result.out, "200000000\n");
        EXPECT_EQ(result.err, "");
    }
    qunsetenv("KESTRUM_RUN_MEMORY_MB");
    EXPECT_TRUE(stagingFiles().isEmpty());
    chooseEngine(QStringLiteral("libjq"));
}

// Every text the compile reads counts towards the operators its stack holds: a module brought in
// by include or import, or ~/.jq, with a chain of operators too long for it ends with the reason,
// never with a signal; so does one that modulemeta reads while the filter runs, on the run's own
// stack.
TEST(RunFilterCommandTest, ModulesCannotOverflowTheCompileStack) {
    chooseEngine(QStringLiteral("libjq"));
    const auto chain = [](int operators) {
        return "def f: " + QByteArray(".+").repeated(operators) + ".;\n";
    };
    const QString modules = testsupport::testFolder() + QStringLiteral("/chain-modules");
    const QString home = testsupport::testFolder() + QStringLiteral("/chain-home");
    // A home whose ~/.jq is a folder of modules, where modulemeta finds them while the filter runs.
    const QString libraryHome = testsupport::testFolder() + QStringLiteral("/chain-library-home");
    QDir().mkpath(modules);
    QDir().mkpath(home);
    QDir().mkpath(libraryHome + "/.jq");
    for (const auto& [path, text] :
         {std::pair(modules + "/long.jq", chain(250000)), std::pair(home + "/.jq", chain(250000)),
          std::pair(libraryHome + "/.jq/meta.jq", chain(250000))}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    const QString refusal = QStringLiteral(
        "jq error: jq: error: the filter and the modules it reads are too long to compile: they nest ");
    const QString runRefusal =
        QStringLiteral("jq error: jq: error: a module the filter reads is too long for the stack of its run: "
                       "it nests operators (+ - * / % and comparisons) 250000 levels deep");
    const struct {
        QString filter;
        QString home;
        QString errStart;
    } cases[] = {
        {QStringLiteral("include \"long\" {search: \"%1\"}; f").arg(modules), {}, refusal},
        {QStringLiteral("import \"long\" as m {search: \"%1\"}; m::f").arg(modules), {}, refusal},
        {QStringLiteral("."), home, refusal},
        {QStringLiteral("\"meta\" | modulemeta | .defs"), libraryHome, runRefusal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter.left(80).toStdString());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!c.home.isEmpty())
            environment.insert(QStringLiteral("HOME"), c.home);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(KESTRUM_EXECUTABLE), {"run-filter", c.filter, "-"});
        process.write("1");
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(120000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "signal " << process.exitCode();
        EXPECT_EQ(process.exitCode(), 1) << err.toStdString();
        EXPECT_TRUE(err.startsWith(c.errStart)) << err.left(300).toStdString();
    }
}

// The system jq reads the input itself, whichever way it comes (a file by its name, a file or a
// pipe as standard input), and nothing of it is copied; an empty filter is ".".
TEST(RunFilterCommandTest, TheSystemJQReadsTheInputWithoutACopy) {
    if (!QFile::exists(CLIEngine::appleJQPath()))
        GTEST_SKIP() << "no system jq";
    chooseEngine(QStringLiteral("cli-apple"));
    testsupport::writeScratchFile("uncopied.json", "[1, 2]");
    const QString folder = privateTempDirectory();
    const QStringList before = QDir(folder).entryList(QDir::Files);
    const struct {
        QString script;
        int exitCode;
        QString out;
        QString errStart;
    } cases[] = {
        {R"(exec "$0" run-filter --compact '' uncopied.json)", 0, "[1,2]\n", {}},
        {R"(exec "$0" run-filter --compact '' - < uncopied.json)", 0, "[1,2]\n", {}},
        {R"(cat uncopied.json | "$0" run-filter --compact '' -)", 0, "[1,2]\n", {}},
        {R"(exec "$0" run-filter '.[' - < uncopied.json)", 1, "", "jq error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script.toStdString());
        const Result result = kestrumInBash(c.script);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err.toStdString();
        EXPECT_EQ(result.out, c.out);
        EXPECT_TRUE(result.err.startsWith(c.errStart)) << result.err.toStdString();
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), before);
    EXPECT_EQ(intentErrorMessage(JQOutcome::cancelled()), "The jq run was cancelled.");
    chooseEngine(QStringLiteral("libjq"));
}

// A file given as standard input and named by a name of it (/dev/stdin, /proc/self/fd/0,
// /dev/fd/0) is read, and named, by either engine as jq reads and names it; so is a shell's <(…).
TEST(RunFilterCommandTest, NamesOfStandardInputAreReadByEitherEngine) {
    testsupport::writeScratchFile("stdin-file.json", "{\"a\":1}\n{\"a\":2}\n");
    const struct {
        QString script;
        QString out;
    } cases[] = {
        {R"(exec "$0" run-filter --compact '[.a, input_filename]' /dev/stdin < stdin-file.json)",
         "[1,\"/dev/stdin\"]\n[2,\"/dev/stdin\"]\n"},
        {R"(exec "$0" run-filter --compact '[.a, input_filename]' /proc/self/fd/0 < stdin-file.json)",
         "[1,\"/proc/self/fd/0\"]\n[2,\"/proc/self/fd/0\"]\n"},
        {R"(exec "$0" run-filter --compact '[.a, input_filename]' /dev/fd/0 < stdin-file.json)",
         "[1,\"/dev/fd/0\"]\n[2,\"/dev/fd/0\"]\n"},
        {R"(exec "$0" run-filter --compact .a <(cat stdin-file.json))", "1\n2\n"},
        {R"(exec "$0" run-filter --compact .a /dev/stdin < <(cat stdin-file.json))", "1\n2\n"},
    };
    for (const QString& engine : enginesHere()) {
        chooseEngine(engine);
        for (const auto& c : cases) {
            SCOPED_TRACE((engine + QLatin1Char(' ') + c.script).toStdString());
            const Result result = kestrumInBash(c.script);
            EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
            EXPECT_EQ(result.out, c.out);
        }
    }
    chooseEngine(QStringLiteral("libjq"));
}
