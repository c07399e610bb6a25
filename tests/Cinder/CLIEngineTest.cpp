#include "Cinder/CLIEngine.h"
#include "Cinder/RunMemory.h"
#include "Groundwork/FileRead.h"
#include "Groundwork/PrivateTempDir.h"
#include "tests/Cinder/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace enginetest;

namespace {

// A stand-in jq: a shell script with the given body.
QString fakeJQ(const QString& name, const QByteArray& body) {
    const QString path = testsupport::writeScratchFile(name, "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QString inputFile() {
    return testsupport::writeScratchFile("input.json", R"({"a":1})");
}

JQOutcome runFake(const QByteArray& body, const QString& filter = ".", const JQOptions& opts = options()) {
    return CLIEngine::run(filter, inputFile(), opts, fakeJQ("jq", body));
}

} // namespace

TEST(CLIEngineTest, OutcomesFromExitAndStreams) {
    struct Case {
        QByteArray body;
        JQOutcome::Kind kind;
        QString text;
    };
    const Case cases[] = {
        {"echo out; echo warning >&2; exit 0", JQOutcome::Kind::success, "out"},
        // jq exits with 0 when an input fails and a later one succeeds: its error lines on
        // standard error (naming the input file, its last argument) fail the run, whatever else
        // they stand among.
        {"for n; do :; done; echo 3; echo \"jq: error (at $n:2): x\" >&2; echo 6; echo '[\"DEBUG:\",5]' >&2",
         JQOutcome::Kind::error, "jq: error (at " + inputFile() + ":2): x\n[\"DEBUG:\",5]"},
        {R"(printf '"s"jq: error (at <unknown>) (not a string): {}\n' >&2; echo 2)", JQOutcome::Kind::error,
         R"("s"jq: error (at <unknown>) (not a string): {})"},
        {"exit 5", JQOutcome::Kind::error, ""},
        {"echo '  bad thing  ' >&2; exit 3", JQOutcome::Kind::error, "bad thing"},
        {R"(printf '\377\376'; exit 0)", JQOutcome::Kind::success, ""},
        {R"(printf '  x  \n\n')", JQOutcome::Kind::success, "  x  "},
        // Standard input is the null device: a jq that reads it ends at once.
        {"cat; echo done", JQOutcome::Kind::success, "done"},
        // Killed by somebody else: an error, not a cancellation.
        {"kill -9 $$", JQOutcome::Kind::error, "jq terminated by signal 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        const JQOutcome outcome = runFake(c.body);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.text, c.text);
    }
}

// Only jq's own line for a failed input fails a run jq ends with 0, never a text a filter printed
// with debug or stderr. jq 1.7 and later print a stderr string as it is, without a line break:
// the stand-in prints what jq 1.8.2 prints. jq's line names where the run's input stood: the file
// jq was given, or "<stdin>", and a line number; or "<unknown>" before it read any.
TEST(CLIEngineTest, OnlyJQsOwnErrorLinesFailARun) {
    const auto E = JQOutcome::Kind::error;
    const auto S = JQOutcome::Kind::success;
    const struct {
        const char* standardError; // NAME stands for the input's name
        JQOutcome::Kind kind;
    } cases[] = {
        {"[\"DEBUG:\",\"jq: error (at NAME:1): x\"]\n", S},
        {"[\"DEBUG:\",{\"a\":\"]\\\"\\njq: error (at NAME:1): x\"}]\n", S},
        {"jq: error (at x)\n", S},
        {"jq: error (at line 3): bad value", S},
        {"jq: error (at NAME)\njq: error (at NAME:): x\n", S},
        {"jq: error (at NAME:1)x\n", S},
        {"jq: error (at NAME:x): y\n", S},
        {"jq: error (at NAMEx:1): y\n", S},
        {"jq: error: x\n", S},
        {"jq: error (at NAME:2): x\n", E},
        {"jq: error (at <unknown>): x\n", E},
        {"progress jq: error (at NAME:1): x\n", E},
        {"[\"DEBUG:\",jq: error (at NAME:1): x\n", E},
        {"[\"DEBUG:\",1]jq: error (at NAME:1): x\n", E},
        {"[\"DEBUG:\",1]\n[\"DEBUG:\",\"jq: error (at NAME:1): x\"]\njq: error (at NAME:12) (not a string): "
         "{}\n",
         E},
    };
    const QString input = inputFile();
    for (const bool named : {true, false}) {
        const QString name = named ? input : QStringLiteral("<stdin>");
        for (const auto& c : cases) {
            const QByteArray text = QString::fromUtf8(c.standardError).replace("NAME", name).toUtf8();
            SCOPED_TRACE(text.toStdString());
            const QString jq = fakeJQ("jq", "printf '%s' '" + text + "' >&2; echo 1");
            const JQOutcome outcome = named ? CLIEngine::run(".", input, options(), jq)
                                            : CLIEngine::run(".", input, options(), jq, {}, nullptr,
                                                             CLIEngine::InputFile::standardInput);
            EXPECT_EQ(outcome.kind, c.kind) << outcome.text.toStdString();
            EXPECT_EQ(outcome.text, c.kind == S ? QStringLiteral("1") : QString::fromUtf8(text).trimmed());
        }
    }
}

// jq 1.6 prints a stderr text as JSON, without a line break: what stands inside such a text is
// never jq's own line, which begins a line or follows whole JSON texts on it. The stand-in
// answers as jq 1.6 when asked how it prints a stderr text, and prints what jq 1.6 prints.
TEST(CLIEngineTest, AJQThatPrintsStderrTextsAsJSONFailsARunOnlyByItsOwnLines) {
    const auto E = JQOutcome::Kind::error;
    const auto S = JQOutcome::Kind::success;
    const struct {
        const char* standardError; // NAME stands for the input's name
        JQOutcome::Kind kind;
    } cases[] = {
        {R"("jq: error (at NAME:99): fake\n")", S},
        {R"("jq: error (at NAME:2): fake")", S},
        {R"("x\njq: error (at NAME:1): fake\n")", S},
        {R"({"a":"jq: error (at NAME:1): x"})", S},
        {R"(["a","\"jq: error (at NAME:1): x"])", S},
        {R"("a""jq: error (at NAME:1): x")", S},
        {"jq: error (at NAME:1): x\n", E},
        {R"("progress "jq: error (at NAME:1): x)"
         "\n",
         E},
        {R"(1[2]{"b":true}nulljq: error (at NAME:1): x)"
         "\n",
         E},
        {R"("jq: error (at NAME:9): y\n"jq: error (at <unknown>) (not a string): {})"
         "\n",
         E},
    };
    const QString input = inputFile();
    for (const bool named : {true, false}) {
        const QString name = named ? input : QStringLiteral("<stdin>");
        for (const auto& c : cases) {
            const QByteArray text = QString::fromUtf8(c.standardError).replace("NAME", name).toUtf8();
            SCOPED_TRACE(text.toStdString());
            const QString jq = fakeJQ("jq", "if [ \"$1\" = -n ]; then printf '\"x\"' >&2; exit 0; fi\n"
                                            "printf '%s' '" +
                                                text + "' >&2; echo 1");
            const JQOutcome outcome = named ? CLIEngine::run(".", input, options(), jq)
                                            : CLIEngine::run(".", input, options(), jq, {}, nullptr,
                                                             CLIEngine::InputFile::standardInput);
            EXPECT_EQ(outcome.kind, c.kind) << outcome.text.toStdString();
            EXPECT_EQ(outcome.text, c.kind == S ? QStringLiteral("1") : QString::fromUtf8(text).trimmed());
        }
    }
}

TEST(CLIEngineTest, ArgumentsReachTheChild) {
    JQOptions opts = options(InputMode::json, true, false, false, IndentStyle::spaces(4));
    opts.variables = {variable("1bad", JQVariable::Kind::string, "x"),
                      variable("ok", JQVariable::Kind::string, "it's")};
    const QString input = inputFile();
    const JQOutcome outcome = CLIEngine::run("-1", input, opts, fakeJQ("jq", R"(printf '%s|' "$@")"));
    EXPECT_EQ(outcome.text, "-c|--arg|ok|it's| -1|" + input + "|");
}

TEST(CLIEngineTest, LaunchFailures) {
    const JQOutcome outcome = CLIEngine::run(".", inputFile(), options(), QStringLiteral("/nonexistent/jq"));
    EXPECT_TRUE(outcome.isError());
    EXPECT_TRUE(outcome.text.startsWith("Launch error: ")) << outcome.text.toStdString();
}

TEST(CLIEngineTest, CancelTerminatesTheChild) {
    std::shared_ptr<CLIRunHandle> handle;
    const JQOutcome outcome = CLIEngine::run(".", inputFile(), options(), fakeJQ("jq", "exec sleep 30"),
                                             [&](std::shared_ptr<CLIRunHandle> h) {
                                                 handle = h;
                                                 h->cancel();
                                             });
    EXPECT_TRUE(outcome.isCancelled());
    handle->cancel(); // after the end: no effect
}

TEST(CLIEngineTest, CancelFromAnotherThread) {
    std::thread canceller;
    const JQOutcome outcome = CLIEngine::run(
        ".", inputFile(), options(), fakeJQ("jq", "exec sleep 30"), [&](std::shared_ptr<CLIRunHandle> h) {
            canceller = std::thread([h] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                h->cancel();
            });
        });
    canceller.join();
    EXPECT_TRUE(outcome.isCancelled());
}

TEST(CLIEngineTest, TextInputIsStagedPrivatelyAndRemoved) {
    const QString folder = privateTempDirectory();
    ASSERT_FALSE(folder.isEmpty());
    // Owner read, write and search; nothing for group and others.
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x7077, 0x7000);
    QStringList seen;
    const JQOutcome outcome = CLIEngine::run(".a", JQInput::text(R"({"a":"é"})"), options(), [&](auto) {
        seen = QDir(folder).entryList({"cinder-*.json"}, QDir::Files);
    });
    if (!CLIEngine::jqPath())
        GTEST_SKIP() << "no jq on this machine";
    EXPECT_EQ(outcome.text, "\"é\"");
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(QRegularExpression("^cinder-[0-9a-f-]{36}\\.json$").match(seen[0]).hasMatch())
        << seen[0].toStdString();
    EXPECT_TRUE(QDir(folder).entryList({"cinder-*"}, QDir::Files).isEmpty());
}

TEST(CLIEngineTest, FileInputWritesNothing) {
    const QString folder = privateTempDirectory();
    if (!CLIEngine::jqPath())
        GTEST_SKIP() << "no jq on this machine";
    EXPECT_EQ(CLIEngine::run(".a", JQInput::file(inputFile()), options()).text, "1");
    EXPECT_TRUE(QDir(folder).entryList({"cinder-*"}, QDir::Files).isEmpty());
}

TEST(CLIEngineTest, VersionProbe) {
    struct Case {
        QByteArray body;
        std::optional<QString> version;
    };
    const Case cases[] = {
        {"echo jq-1.7.1", QStringLiteral("jq-1.7.1")},
        {"printf '\\n jq version 2\\nmore\\n'", QStringLiteral("jq version 2")},
        {"echo something else", std::nullopt},
        {"echo jq-1.7; exit 1", std::nullopt},
        {"exec sleep 10", std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        EXPECT_EQ(CLIEngine::probeJQVersion(fakeJQ(QStringLiteral("probe%1").arg(n++), c.body), 0.5),
                  c.version);
    }
    EXPECT_EQ(CLIEngine::probeJQVersion(testsupport::scratchDir() + "/none", 1), std::nullopt);
    // Not executable: nothing is launched.
    EXPECT_EQ(CLIEngine::probeJQVersion(testsupport::writeScratchFile("plain", "echo jq-1"), 1),
              std::nullopt);
    if (QFile::exists(CLIEngine::appleJQPath())) {
        EXPECT_TRUE(CLIEngine::probeJQVersion(CLIEngine::appleJQPath(), 3).value_or("").startsWith("jq-"));
    }
}

namespace {

const char* const kOrphanMode = "KESTRUM_ORPHAN_MODE";
const char* const kOrphanReady = "KESTRUM_ORPHAN_READY";

// The state letter of a process from /proc, or 0 when it is gone.
char processState(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const qsizetype end = text.lastIndexOf(')');
    return end < 0 || end + 2 >= text.size() ? 0 : text.at(end + 2);
}

// A process that has ended, or only waits to be reaped.
bool isGone(qint64 pid) {
    const char state = processState(pid);
    return state == 0 || state == 'Z' || state == 'X';
}

// The first child of `parent` whose command is `name`.
std::optional<qint64> childNamed(qint64 parent, const QByteArray& name) {
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype open = text.indexOf('(');
        const qsizetype close = text.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (text.mid(open + 1, close - open - 1) == name && fields.size() > 1 &&
            fields[1].toLongLong() == parent)
            return pid;
    }
    return std::nullopt;
}

} // namespace

// Started in a process of its own by the test below: a run or a version probe that never ends.
TEST(CLIEngineTest, OrphanHelperStartsAChildAndWaits) {
    const QByteArray mode = qgetenv(kOrphanMode);
    const QString ready = qEnvironmentVariable(kOrphanReady);
    if (mode.isEmpty())
        GTEST_SKIP() << "started by JQDiesWithTheProgram";
    if (mode == "run") {
        CLIEngine::run("last(range(1e12))", inputFile(), options(), CLIEngine::appleJQPath(),
                       [&](std::shared_ptr<CLIRunHandle>) {
                           QFile file(ready);
                           file.open(QIODevice::WriteOnly);
                       });
    } else {
        const QString script = fakeJQ("probe", "echo $$ > '" + QFile::encodeName(ready) + "'; exec sleep 60");
        CLIEngine::probeJQVersion(script, 60);
    }
}

// However the program ends, even by kill -9, the jq it started ends with it: a filter run and
// a version probe.
TEST(CLIEngineTest, JQDiesWithTheProgram) {
    if (!QFile::exists(CLIEngine::appleJQPath()))
        GTEST_SKIP() << "no jq on this machine";
    for (const char* mode : {"run", "probe"}) {
        SCOPED_TRACE(mode);
        const QString ready = testsupport::scratchDir() + QStringLiteral("/orphan-%1").arg(mode);
        QFile::remove(ready);
        QProcess helper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kOrphanMode, mode);
        environment.insert(kOrphanReady, ready);
        environment.insert("TMPDIR", testsupport::scratchDir());
        helper.setProcessEnvironment(environment);
        helper.setProgram(QCoreApplication::applicationFilePath());
        helper.setArguments({"--gtest_filter=CLIEngineTest.OrphanHelperStartsAChildAndWaits"});
        helper.start();
        ASSERT_TRUE(helper.waitForStarted());
        ASSERT_TRUE(testsupport::waitFor([&] { return QFile::exists(ready); }, 20000));

        std::optional<qint64> child;
        if (qstrcmp(mode, "run") == 0) {
            ASSERT_TRUE(testsupport::waitFor(
                [&] { return (child = childNamed(helper.processId(), "jq")).has_value(); }));
        } else {
            QFile pidFile(ready);
            ASSERT_TRUE(testsupport::waitFor([&] {
                pidFile.close();
                child = pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().trimmed().toLongLong() : 0;
                return *child > 0;
            }));
        }
        ASSERT_FALSE(isGone(*child));
        helper.kill();
        ASSERT_TRUE(helper.waitForFinished());
        EXPECT_TRUE(testsupport::waitFor([&] { return isGone(*child); }, 2000));
        if (!isGone(*child))
            ::kill(pid_t(*child), SIGKILL);
    }
}

namespace {

// A figure of this process's /proc status ("VmRSS", "VmHWM"), in bytes.
qint64 statusBytes(const QByteArray& name) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong() << 10;
    }
    return -1;
}

// The soft "Max data size" of a process, as /proc shows it.
QByteArray dataLimitOf(qint64 pid) {
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : limits.readAll().split('\n')) {
        if (line.startsWith("Max data size"))
            return line.mid(26).simplified().split(' ').value(0);
    }
    return {};
}

struct BudgetedRun {
    JQOutcome outcome;
    QByteArray childDataLimit;
};

// A run of the system jq that the test cancels if it has not ended after 60 s, or once this
// process holds 1 GB (a runaway that the budget did not stop, which would otherwise take the
// machine's memory): a liveness bound that leaves a slow, loaded machine its time.
BudgetedRun runWithinBudget(const QString& filter, const QString& input, const JQOptions& opts,
                            QByteArray* standardOutput) {
    BudgetedRun run;
    std::atomic<bool> ended{false};
    std::thread watchdog;
    run.outcome = CLIEngine::run(
        filter, input, opts, CLIEngine::appleJQPath(),
        [&](std::shared_ptr<CLIRunHandle> handle) {
            run.childDataLimit = dataLimitOf(handle->processId());
            watchdog = std::thread([handle, &ended] {
                for (int i = 0; i < 1200 && !ended.load() && statusBytes("VmRSS") < (qint64(1) << 30); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                handle->cancel();
            });
        },
        standardOutput);
    ended.store(true);
    if (watchdog.joinable())
        watchdog.join();
    return run;
}

} // namespace

// The system jq keeps to the run budget as an in-process run does: what the program collects of
// its output and standard error counts (a run past the budget ends with the memory error, jq
// killed), jq's own data is limited to the budget (jq ends with the memory error, not the
// machine's memory), and the program gives back what the run held once it is stopped.
TEST(CLIEngineTest, ARunKeepsToTheRunBudget) {
    if (!QFile::exists(CLIEngine::appleJQPath()))
        GTEST_SKIP() << "no system jq";
    const qint64 budget = qint64(64) << 20;
    RunMemory::setBudget(budget);
    const QString piece = testsupport::writeScratchFile("piece.json", '"' + QByteArray(64 * 1024, 'x') + '"');
    const QString one = testsupport::writeScratchFile("one.json", "1");
    const struct {
        const char* filter;
        QString input;
        bool printed; // the bytes for a caller that prints them, not text
        bool success;
    } cases[] = {
        {"repeat(.)", piece, false, false},
        {"repeat(.)", piece, true, false},
        // Standard error is collected too.
        {"repeat(debug)", piece, false, false},
        // jq's own memory.
        {"[range(1e9)] | length", one, false, false},
        {"[range(1e9)] | length", one, true, false},
        // 640 KB of output and its text fit.
        {"limit(10; repeat(.))", piece, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + (c.printed ? " printed" : ""));
        // The peak from here on is this run's.
        QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
        if (clearRefs.open(QIODevice::WriteOnly))
            clearRefs.write("5");
        clearRefs.close();
        const qint64 start = statusBytes("VmRSS");
        QByteArray printed;
        const BudgetedRun run =
            runWithinBudget(QString::fromUtf8(c.filter), c.input, options(InputMode::json, true, true),
                            c.printed ? &printed : nullptr);
        const qint64 rise = statusBytes("VmHWM") - start;
        const qint64 kept = statusBytes("VmRSS") - start;
        // The budget, and what the input's documents are allowed (as in process, the budget
        // does not hold them).
        EXPECT_EQ(run.childDataLimit,
                  QByteArray::number(budget + kMemoryPerInputByte * QFileInfo(c.input).size()));
        EXPECT_EQ(run.outcome.isSuccess(), c.success) << run.outcome.text.left(200).toStdString();
        if (c.success)
            EXPECT_EQ(run.outcome.text.count(QLatin1Char('\n')), 9);
        else
            EXPECT_EQ(run.outcome.text, RunMemory::overBudgetMessage());
#if !defined(__SANITIZE_ADDRESS__)
        // The sanitizer keeps freed blocks resident: the figures are not the run's there.
        const qint64 slack = qint64(32) << 20;
        EXPECT_LE(rise, budget + slack) << "rose by " << (rise >> 20) << " MB";
        EXPECT_LE(kept, slack) << "kept " << (kept >> 20) << " MB";
#else
        (void)rise;
        (void)kept;
#endif
    }
    RunMemory::setBudget(0);
}

// A system jq run waits, as an in-process run does, for the memory an in-process run that was
// stopped still holds, instead of ending for the budget; beside a run still computing it ends.
TEST(CLIEngineTest, ARunWaitsForTheMemoryOfAStoppedInProcessRun) {
    RunMemory::setBudget(qint64(32) << 20);
    const QByteArray body = "head -c 8000000 /dev/zero | tr '\\0' a";
    std::atomic<bool> otherCancelled{false};
    auto other = std::make_unique<RunMemory>(otherCancelled);
    other->addOutsideBytes(qint64(30) << 20);
    EXPECT_EQ(runFake(body).text, RunMemory::overBudgetMessage());

    other->stopOverBudget();
    auto waiting = std::async(std::launch::async, [&] { return runFake(body); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    other.reset();
    const JQOutcome outcome = waiting.get();
    EXPECT_EQ(outcome.kind, JQOutcome::Kind::success) << outcome.text.left(200).toStdString();
    EXPECT_EQ(outcome.text.size(), 8'000'000);
    EXPECT_EQ(RunMemory::bytesInUse(), 0);
    RunMemory::setBudget(0);
}

// Several system jq runs share one budget, as in-process runs do: each of two jq processes that
// hold about 17 MB (26 MB at most while they grow) and then wait for more input fits a 30 MB
// budget alone, but not both at once,
// so one of them is ended with the memory error while the other goes on to its end. (Before, each
// child was limited on its own and both held on.)
TEST(CLIEngineTest, SystemJQRunsShareOneBudget) {
    if (!QFile::exists(CLIEngine::appleJQPath()))
        GTEST_SKIP() << "no system jq";
    RunMemory::setBudget(qint64(30) << 20);
    const QString filter = QStringLiteral("[range(1e6)] as $a | input | $a | length");
    struct Run {
        QString fifo;
        int writer = -1;
        std::thread thread;
        std::shared_ptr<CLIRunHandle> handle;
        JQOutcome outcome;
        std::atomic<bool> ended{false};
    };
    Run runs[2];
    for (int i = 0; i < 2; ++i) {
        Run& run = runs[i];
        run.fifo = testsupport::scratchDir() + QStringLiteral("/shared-budget-%1").arg(i);
        QFile::remove(run.fifo);
        ASSERT_EQ(::mkfifo(QFile::encodeName(run.fifo).constData(), 0600), 0);
        // Read and written here, so that opening it waits for nobody; jq reads the first
        // document (with blanks after it to fill the blocks jq reads) and then waits in `input`
        // until the test gives it the second and ends the text.
        run.writer = ::open(QFile::encodeName(run.fifo).constData(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(run.writer, 0);
        const QByteArray first = "1\n" + QByteArray(60000, ' ');
        ASSERT_EQ(::write(run.writer, first.constData(), size_t(first.size())), first.size());
    }
    for (Run& run : runs) {
        run.thread = std::thread([&run, &filter] {
            run.outcome =
                CLIEngine::run(filter, run.fifo, options(InputMode::json, true), CLIEngine::appleJQPath(),
                               [&run](std::shared_ptr<CLIRunHandle> handle) { run.handle = handle; });
            run.ended = true;
        });
    }
    const bool oneEnded = testsupport::waitFor([&] { return runs[0].ended || runs[1].ended; }, 60000);
    EXPECT_TRUE(oneEnded) << "both jq processes hold on to more than the budget together";
    // The other one is given its second document and ends with its result.
    for (Run& run : runs) {
        if (!run.ended) {
            EXPECT_EQ(::write(run.writer, "2\n", 2), 2);
        }
    }
    for (Run& run : runs)
        ::close(run.writer);
    for (Run& run : runs) {
        run.thread.join();
        QFile::remove(run.fifo);
    }
    if (oneEnded) {
        const int stopped = runs[0].outcome.isSuccess() ? 1 : 0;
        EXPECT_EQ(runs[stopped].outcome.text, RunMemory::overBudgetMessage());
        EXPECT_TRUE(runs[1 - stopped].outcome.isSuccess()) << runs[1 - stopped].outcome.text.toStdString();
        EXPECT_EQ(runs[1 - stopped].outcome.text, "1000000");
    }
    EXPECT_EQ(RunMemory::bytesInUse(), 0);
    RunMemory::setBudget(0);
}

TEST(CLIEngineTest, ARunWaitingOnAFIFOModuleEndsAtItsCancel) {
    // jq itself opens the modules it imports, and waits at a FIFO as jq does; the run's cancel
    // still ends it at once, so that a later run never waits behind it.
    if (!QFile::exists(CLIEngine::appleJQPath()))
        GTEST_SKIP() << "no system jq";
    const QString folder = testsupport::scratchDir() + "/fifo-modules";
    QDir().mkpath(folder);
    const QString fifo = folder + "/fifod.json";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString input = testsupport::writeScratchFile("fifo-module-input.json", "1");
    std::shared_ptr<CLIRunHandle> handle;
    std::atomic<bool> started{false};
    auto running = std::async(std::launch::async, [&] {
        return CLIEngine::run(QStringLiteral(R"(import "fifod" as $d {search: "%1"}; $d)").arg(folder), input,
                              options(), CLIEngine::appleJQPath(), [&](std::shared_ptr<CLIRunHandle> given) {
                                  handle = std::move(given);
                                  started = true;
                              });
    });
    ASSERT_TRUE(testsupport::waitFor([&] { return started.load(); }));
    EXPECT_EQ(running.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    handle->cancel();
    const bool ended = running.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    if (!ended)
        ::close(::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK));
    EXPECT_TRUE(ended) << "the cancelled run still waited";
    EXPECT_TRUE(running.get().isCancelled());
}
