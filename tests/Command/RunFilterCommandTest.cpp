#include "Kestrum/Command/RunFilterCommand.h"
#include "Cinder/CLIEngine.h"
#include "Groundwork/PrivateTempDir.h"
#include "Kestrum/Platform/BundleInfo.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

namespace {

struct Result {
    int exitCode;
    QString out;
    QString err;
};

Result kestrum(const QStringList& arguments, const QByteArray& standardInput = {},
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KESTRUM_EXECUTABLE), arguments);
    process.write(standardInput);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000))
        return {-1, {}, QStringLiteral("timed out")};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

void chooseEngine(const QString& engine) {
    auto preferences = PreferenceStore::open();
    preferences->setValue(QStringLiteral("jqEngine"), engine);
    preferences->sync();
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
        {{"error(\"boom\")", good}, 1, "jq error: jq: error: boom\n"},
        // Blanks are a filter of their own (that jq refuses), not ".".
        {{"   ", good}, 1, "jq error: jq: error: Top-level program not given"},
        {{".", testsupport::scratchDir() + "/missing.json"}, 2, "kestrum run-filter: cannot read"},
        {{".", latin1}, 2, "kestrum run-filter: " + latin1 + " is not UTF-8 text"},
        {{"--pretty", ".", good}, 2, "kestrum run-filter: unknown option --pretty"},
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
        {"def f: [f]; f",
         "jq error: jq: error: the filter recursed deeper than Kestrum allows for runs (256 MB"},
        {"def f(x): f(x|x); f(.)",
         "jq error: jq: error: the filter recursed deeper than Kestrum allows for runs (256 MB"},
        {"\"x\" * 1e9 | length",
         "jq error: jq: error: the filter needed more memory than Kestrum allows for runs"},
        {"[(\"x\"*1e9),(\"y\"*1e9),(\"z\"*1e9)] | length",
         "jq error: jq: error: the filter needed more memory than Kestrum allows for runs (64 MB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        // The stack's limit holds under any budget: the recursions run with the default one.
        const bool folds = QByteArray(c.filter).contains("1e9");
        const Result result = kestrum({"run-filter", QString::fromUtf8(c.filter), small}, {},
                                      folds ? environment : QProcessEnvironment::systemEnvironment());
        EXPECT_EQ(result.exitCode, 1) << result.err.toStdString();
        EXPECT_TRUE(result.err.startsWith(c.errStart)) << result.err.toStdString();
        EXPECT_TRUE(result.out.isEmpty());
    }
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

TEST(RunFilterCommandTest, IntentRunsLeaveNoStagingFile) {
    if (!QFile::exists(CLIEngine::appleJQPath()))
        GTEST_SKIP() << "no system jq";
    JQOptions options;
    options.compact = true;
    EXPECT_EQ(runIntentFilter("", "[1, 2]", CLIEngine::appleJQPath(), options).text, "[1,2]");
    const JQOutcome failed = runIntentFilter(".[", "[1]", CLIEngine::appleJQPath(), options);
    EXPECT_TRUE(failed.isError());
    EXPECT_TRUE(intentErrorMessage(failed).startsWith("jq error: "));
    EXPECT_TRUE(stagingFiles().isEmpty());
    EXPECT_EQ(intentErrorMessage(JQOutcome::cancelled()), "The jq run was cancelled.");
}

// The desktop program answers these, started by the command-line program, without a display.
TEST(RunFilterCommandTest, HelpListsTheCommand) {
    const Result result = kestrum({"--help"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.out.startsWith("usage: kestrum [FILE…] [-] [--from-clipboard]\n"))
        << result.out.toStdString();
    EXPECT_TRUE(result.out.contains("kestrum run-filter [--compact] [--raw] [--sort-keys] FILTER FILE"));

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

Result kestrumWithTunables(const QStringList& arguments, const QString& tunables) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("GLIBC_TUNABLES"));
    if (!tunables.isNull())
        environment.insert(QStringLiteral("GLIBC_TUNABLES"), tunables);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KESTRUM_EXECUTABLE), arguments);
    if (!process.waitForFinished(120000))
        return {-1, {}, QStringLiteral("timed out")};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

// A large input starts the command once more with malloc's huge pages, adding to the user's
// tunables and never overriding their choice; a small one starts once.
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
    const QString filter = QStringLiteral("[$ENV.GLIBC_TUNABLES, length]");
    const struct {
        QString file;
        QString tunables;
        QString out;
    } cases[] = {
        {largeFile, {}, "[\"glibc.malloc.hugetlb=1\",1]\n"},
        {largeFile, "glibc.malloc.tcache_count=0",
         "[\"glibc.malloc.tcache_count=0:glibc.malloc.hugetlb=1\",1]\n"},
        {largeFile, "glibc.malloc.hugetlb=0", "[\"glibc.malloc.hugetlb=0\",1]\n"},
        {recordsFile, {}, "[\"glibc.malloc.hugetlb=1\",320001]\n"},
        {smallFile, {}, "[null,1]\n"},
        {linesFile, {}, "[null,1]\n[null,1]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tunables.toStdString());
        const Result result = kestrumWithTunables({"run-filter", "--compact", filter, c.file}, c.tunables);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_EQ(result.out, c.out);
    }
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
    EXPECT_TRUE(bad.err.startsWith("jq error: jq: error: ")) << bad.err.toStdString();
    // A filter that halts early still meets the bad document further on.
    EXPECT_EQ(kestrum({"run-filter", "halt", badFile}).exitCode, 1);
}
