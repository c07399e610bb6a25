/*
 * Starts the built program as a child process and compares its exit code, standard output and
 * standard error with the expected ones. The engine is chosen through the preference store: a test
 * writes the choice and syncs it before it starts the child, which shares no memory with the test.
 * One test calls the intent functions in this process instead, to look at their outcome values.
 * Tests that need the system jq are skipped where it is not installed, and look for staging files
 * left in the private temp directory.
 */
#include "Kestrum/App/RunFilterCommand.h"
#include "Cinder/CLIEngine.h"
#include "Groundwork/PrivateTempDir.h"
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

// Runs the program to its end and collects both streams as UTF-8. An exit code of -1 stands for a
// child that did not finish within 60 seconds, so it cannot be mistaken for the 0, 1 or 2 the
// cases expect.
Result kestrum(const QStringList& arguments, const QByteArray& standardInput = {}) {
    QProcess process;
    process.start(QStringLiteral(KESTRUM_EXECUTABLE), arguments);
    process.write(standardInput);
    // Gives the child its end of input. Without it a child that reads standard input to the end,
    // as with the file "-", would wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000))
        return {-1, {}, QStringLiteral("timed out")};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

void chooseEngine(const QString& engine) {
    auto preferences = PreferenceStore::open();
    preferences->setValue(QStringLiteral("jqEngine"), engine);
    // The child reads the choice from another process, so it has to be stored before the child
    // starts.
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
    // 100000000000000000001 is beyond what a double holds exactly, so printing its last digit
    // shows that the number was kept as a decimal. An empty filter acts as ".", and "--" ends the
    // options, so "-.a[0]" is read as a filter: a[0] is 1, negated -1.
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
    // The byte e9 opens a three-byte sequence in UTF-8, but a quote follows it, so the file cannot
    // be decoded.
    const QString latin1 = testsupport::writeScratchFile("latin1.json", "\"caf\xe9\"");
    struct Case {
        QStringList arguments;
        int exitCode;
        QString errStart;
    };
    // Exit code 1 goes with errors jq itself reports, 2 with those of the command: its options,
    // its argument count and reading the file.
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
    // A value that names no known engine falls back to the in-process one, which has have_decnum
    // and prints true.
    chooseEngine(QStringLiteral("anything else"));
    EXPECT_EQ(kestrum({"run-filter", "have_decnum", file}).out, "true\n");
}

TEST(RunFilterCommandTest, IntentRunsLeaveNoStagingFile) {
    if (!QFile::exists(CLIEngine::appleJQPath()))
        GTEST_SKIP() << "no system jq";
    JQOptions options;
    options.compact = true;
    EXPECT_EQ(runIntentFilter("", "[1, 2]", CLIEngine::appleJQPath(), options).text, "[1,2]");
    // A failing run must clear its staging file as well, so the directory is looked at after both
    // a success and a failure.
    const JQOutcome failed = runIntentFilter(".[", "[1]", CLIEngine::appleJQPath(), options);
    EXPECT_TRUE(failed.isError());
    EXPECT_TRUE(intentErrorMessage(failed).startsWith("jq error: "));
    EXPECT_TRUE(stagingFiles().isEmpty());
    EXPECT_EQ(intentErrorMessage(JQOutcome::cancelled()), "The jq run was cancelled.");
}

TEST(RunFilterCommandTest, HelpListsTheCommand) {
    const Result result = kestrum({"--help"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.out.contains("kestrum run-filter [--compact] [--raw] [--sort-keys] FILTER FILE"));
}

TEST(RunFilterCommandTest, UnknownOptionsFailWithoutADisplay) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too, as it could otherwise select a platform that needs no display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KESTRUM_EXECUTABLE), {"--bogus"});
    ASSERT_TRUE(process.waitForFinished(30000));
    // Qt aborts when it can start no platform, which would count as a crash here. A normal exit
    // shows the option was refused before that point.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(process.readAllStandardError().startsWith("kestrum: unknown option --bogus"));
}
