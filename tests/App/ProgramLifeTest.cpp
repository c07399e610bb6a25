// How the desktop program starts and ends, as a user's system starts and ends it: the real
// program, signals sent as a desktop, a terminal or `kill` sends them, and a second program on
// the same data folder.
#include "Cinder/CLIEngine.h"
#include "Groundwork/ExclusiveLockFile.h"
#include "Groundwork/PrivateTempDir.h"
#include "Kestrum/App/SingleInstance.h"
#include "Kestrum/Model/SessionManager.h"
#include "tests/App/AppTestSupport.h"
#include "tests/support/SettingsTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>

#include <csignal>
#include <cstring>
#include <unistd.h>

using namespace apptest;
using testsupport::waitFor;

namespace {

constexpr int kStartTimeoutMs = 60000;

bool listensAt(const QString& socket) {
    QLocalSocket probe;
    probe.connectToServer(socket);
    return probe.waitForConnected(200);
}

// A launch as a user makes it, ended by itself: its exit code (-1 when it did not end by itself
// in time) and standard error.
struct Launch {
    int exitCode = -1;
    QByteArray err;
};

Launch launch(const QStringList& arguments, const QByteArray& standardInput = {},
              const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    const testsupport::ProgramRun run = testsupport::runProgram(QStringLiteral(KESTRUM_EXECUTABLE), arguments,
                                                                standardInput, environment, kStartTimeoutMs);
    return {run.finished && run.normalExit ? run.exitCode : -1, run.err};
}

// The window input files of process `pid` in the private folder (the system jq's copies of the
// input panes).
QStringList inputCopiesOf(qint64 pid) {
    return QDir(privateTempDirectory()).entryList({QStringLiteral("kestrum-%1-*").arg(pid)}, QDir::Files);
}

// The program with one stored window whose filter runs with the system jq until it is stopped,
// once that run has its copy of the input.
struct RunningProgram {
    QProcess process;

    RunningProgram() {
        seedStore({{"jqEngine", "cli-apple"}});
        writeSession({stateWith("[1]", "last(range(1e12))", QRectF(10, 20, 900, 600))});
        process.start(QStringLiteral(KESTRUM_EXECUTABLE), QStringList{});
        EXPECT_TRUE(process.waitForStarted());
        EXPECT_TRUE(waitFor([] { return listensAt(SingleInstance::socketPath()); }, kStartTimeoutMs));
        EXPECT_TRUE(
            waitFor([this] { return !inputCopiesOf(process.processId()).isEmpty(); }, kStartTimeoutMs));
    }
    ~RunningProgram() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    void signal(int signalNumber) { ::kill(pid_t(process.processId()), signalNumber); }
};

} // namespace

// Every signal that asks the program to end (the desktop session's end, the terminal closing, its
// keys, a kill) ends it as Quit does: a window opened a moment before is in the session, the
// system jq's run is stopped, and its copy of the input is gone.
TEST(ProgramLifeTest, EverySignalThatEndsTheProgramSavesTheSessionAndRemovesTheInputCopies) {
    if (!QFile::exists(CLIEngine::appleJQPath()))
        GTEST_SKIP() << "no system jq";
    for (const int signalNumber : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2}) {
        SCOPED_TRACE(strsignal(signalNumber));
        RunningProgram program;
        const qint64 pid = program.process.processId();
        const QList<qint64> children = testsupport::childrenOf(pid);
        // Opened now, the window has had no save of its own yet (the first comes 2 s after its run).
        const Launch typed = launch({"-"}, "[\"typed\"]");
        ASSERT_EQ(typed.exitCode, 0) << typed.err.toStdString();
        program.signal(signalNumber);
        ASSERT_TRUE(program.process.waitForFinished(kStartTimeoutMs));
        EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process.exitCode(), 0) << program.process.readAllStandardError().toStdString();
        EXPECT_EQ(sessionInputs(), (QStringList{"[\"typed\"]", "[1]"}));
        EXPECT_EQ(inputCopiesOf(pid), QStringList());
        for (const qint64 child : children)
            EXPECT_TRUE(waitFor([&] { return testsupport::processIsGone(child); }, 10000)) << child;
    }
}

// A broken pipe or a file size limit reports a failed write and never ends the program.
TEST(ProgramLifeTest, SignalsOfAFailedWriteLeaveTheProgramRunning) {
    if (!QFile::exists(CLIEngine::appleJQPath()))
        GTEST_SKIP() << "no system jq";
    RunningProgram program;
    const qint64 pid = program.process.processId();
    program.signal(SIGPIPE);
    program.signal(SIGXFSZ);
    // Answering a hand-over, the program has run since the signals came.
    const Launch handed = launch({"-"}, "[\"after\"]");
    EXPECT_EQ(handed.exitCode, 0) << handed.err.toStdString();
    EXPECT_EQ(program.process.state(), QProcess::Running);
    program.signal(SIGTERM);
    ASSERT_TRUE(program.process.waitForFinished(kStartTimeoutMs));
    EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sessionInputs(), (QStringList{"[\"after\"]", "[1]"}));
    EXPECT_EQ(inputCopiesOf(pid), QStringList());
}

// One main program per data folder, whatever the runtime folder: a second launch hands its files
// over to it, or says why it does not start; one killed on the spot does not keep the next from
// starting.
TEST(ProgramLifeTest, OneMainProgramPerDataFolder) {
    // Another runtime folder, the same data folder.
    const QString otherRuntime = testsupport::testFolder() + QStringLiteral("/other-runtime");
    ASSERT_TRUE(QDir().mkpath(otherRuntime));
    ASSERT_TRUE(QFile::setPermissions(otherRuntime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment elsewhere = QProcessEnvironment::systemEnvironment();
    elsewhere.insert(QStringLiteral("XDG_RUNTIME_DIR"), otherRuntime);
    const QString otherSocket = otherRuntime + QStringLiteral("/kestrum/instance.socket");

    QProcess first;
    first.start(QStringLiteral(KESTRUM_EXECUTABLE), QStringList{});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(waitFor([] { return listensAt(SingleInstance::socketPath()); }, kStartTimeoutMs));
    const QString file = testsupport::writeScratchFile("second.json", "{\"second\": true}");
    const Launch second = launch({file}, {}, elsewhere);
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_FALSE(listensAt(otherSocket));
    // The first opened it, and its session keeps it.
    EXPECT_TRUE(waitFor([] { return sessionInputs().contains("{\"second\": true}"); }, kStartTimeoutMs));

    // Killed on the spot, the first leaves its locks: the next launch starts all the same.
    ::kill(pid_t(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished(kStartTimeoutMs));
    QProcess next;
    next.setProcessEnvironment(elsewhere);
    next.start(QStringLiteral(KESTRUM_EXECUTABLE), QStringList{});
    ASSERT_TRUE(next.waitForStarted());
    EXPECT_TRUE(waitFor([&] { return listensAt(otherSocket); }, kStartTimeoutMs));
    ::kill(pid_t(next.processId()), SIGTERM);
    ASSERT_TRUE(next.waitForFinished(kStartTimeoutMs));
    EXPECT_EQ(next.exitCode(), 0) << next.readAllStandardError().toStdString();
    // It took the session over with the window handed to the first.
    EXPECT_TRUE(sessionInputs().contains("{\"second\": true}")) << sessionInputs().join(' ').toStdString();
}

// A live process holds the data folder's lock and names no socket this launch can reach: the
// launch says why it does not start, and leaves the lock and the session alone.
TEST(ProgramLifeTest, ALaunchThatCannotReachTheDataFoldersProgramSaysWhy) {
    writeSession({stateWith("[\"kept\"]", ".", QRectF(10, 20, 900, 600))});
    ExclusiveLockFile lock(SingleInstance::dataLockPath());
    ASSERT_EQ(lock.tryLock(), ExclusiveLockFile::Outcome::locked);
    QProcess second;
    second.start(QStringLiteral(KESTRUM_EXECUTABLE), {testsupport::writeScratchFile("a.json", "1")});
    const RefusedLaunch refused =
        refusedLaunch(second, SingleInstance::dataFolderInUseMessage(::getpid()).toUtf8(), kStartTimeoutMs);
    EXPECT_TRUE(refused.stayedUp) << "the alert keeps the launch up until it is answered";
    EXPECT_EQ(refused.exitCode, 1) << refused.err.toStdString();
    EXPECT_TRUE(lock.isLocked());
    EXPECT_FALSE(listensAt(SingleInstance::socketPath()));
    EXPECT_EQ(sessionInputs(), QStringList{"[\"kept\"]"});
}
