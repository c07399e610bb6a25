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
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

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

namespace {

// An X server of its own (Xvfb, 1600×1000) with a window manager (openbox), for what only a real
// desktop shows: the frames the window manager puts around the windows once they are mapped, and
// which window it makes active. Queried through xprop and xwininfo.
class XSession {
public:
    static constexpr QSize kScreen{1600, 1000};

    // Why there can be none here, or nothing.
    static QString missingTool() {
        for (const char* tool : {"Xvfb", "openbox", "xprop", "xwininfo"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return QStringLiteral("no %1 for a real X session").arg(QString::fromLatin1(tool));
        return {};
    }

    XSession() {
        m_display = testsupport::startXServer(m_server, kScreen).value_or(QString());
        EXPECT_FALSE(m_display.isEmpty()) << "Xvfb named no display";
        m_manager.setProcessEnvironment(environment());
        m_manager.start(QStringLiteral("openbox"), QStringList{});
        // The window manager has taken the screen once it names itself on the root window.
        EXPECT_TRUE(waitFor(
            [this] {
                return xprop({"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id");
            },
            kStartTimeoutMs))
            << "openbox did not take the screen";
    }
    ~XSession() {
        for (QProcess* process : {&m_manager, &m_server}) {
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
        }
    }

    // The program's environment with this display and no desktop of the test's own.
    QProcessEnvironment environment() const { return testsupport::plainXEnvironment(m_display); }

    // A managed window as the window manager shows it.
    struct Window {
        QString id;
        QString name;
        QRect frame; // the content with the window manager's frame around it
    };
    // The managed windows, bottom to top.
    QList<Window> windows() const {
        QList<Window> windows;
        static const QRegularExpression ids(QStringLiteral("0x[0-9a-f]+"));
        const QString stacking = xprop({"-root", "_NET_CLIENT_LIST_STACKING"});
        for (auto match = ids.globalMatch(stacking); match.hasNext();) {
            Window window;
            window.id = match.next().captured();
            const QString properties = xprop({"-id", window.id, "_NET_WM_NAME", "_NET_FRAME_EXTENTS"});
            window.name = QRegularExpression(QStringLiteral("_NET_WM_NAME\\(UTF8_STRING\\) = \"(.*)\""))
                              .match(properties)
                              .captured(1);
            const QRegularExpressionMatch extents =
                QRegularExpression(
                    QStringLiteral("_NET_FRAME_EXTENTS\\(CARDINAL\\) = (\\d+), (\\d+), (\\d+), (\\d+)"))
                    .match(properties);
            const QString info = run(QStringLiteral("xwininfo"), {"-id", window.id});
            const auto value = [&](const char* label) {
                return QRegularExpression(QString::fromLatin1(label) + QStringLiteral(":\\s+(-?\\d+)"))
                    .match(info)
                    .captured(1)
                    .toInt();
            };
            const QRect content(value("Absolute upper-left X"), value("Absolute upper-left Y"),
                                value("Width"), value("Height"));
            window.frame =
                content.marginsAdded(QMargins(extents.captured(1).toInt(), extents.captured(3).toInt(),
                                              extents.captured(2).toInt(), extents.captured(4).toInt()));
            windows.append(window);
        }
        return windows;
    }
    QString activeWindow() const {
        static const QRegularExpression id(QStringLiteral("0x[0-9a-f]+"));
        return id.match(xprop({"-root", "_NET_ACTIVE_WINDOW"})).captured();
    }

private:
    QString xprop(const QStringList& arguments) const { return run(QStringLiteral("xprop"), arguments); }
    QString run(const QString& program, const QStringList& arguments) const {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(program, arguments);
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    QProcess m_server;
    QProcess m_manager;
    QString m_display;
};

// The program on `session`, once it shows `count` windows and a moment has passed for the window
// manager to settle them (activation included).
struct ProgramOnX {
    QProcess process;

    ProgramOnX(const XSession& session, const QStringList& arguments, int count) {
        process.setProcessEnvironment(session.environment());
        process.start(QStringLiteral(KESTRUM_EXECUTABLE), arguments);
        EXPECT_TRUE(waitFor([&] { return session.windows().size() >= count; }, kStartTimeoutMs))
            << process.readAllStandardError().toStdString();
        QTest::qWait(2000);
    }
    ~ProgramOnX() {
        process.terminate();
        if (!process.waitForFinished(kStartTimeoutMs))
            process.kill();
    }
};

WindowState storedWindowOf(const QString& path, const QRectF& frame) {
    WindowState state = stateWith(QString::fromUtf8(testsupport::fileBytes(path)), ".", frame);
    state.documentURL = QUrl::fromLocalFile(path);
    return state;
}

} // namespace

// Under a real window manager, which frames a window only once it maps it: stored frames above,
// far off and at the bottom right of the screen, and a window handed over by a second launch, all
// come back with their whole frame on the screen, title bar included.
TEST(ProgramLifeTest, UnderAWindowManagerEveryFrameStaysWholeOnTheScreen) {
    if (const QString missing = XSession::missingTool(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    XSession session;
    writeSession({stateWith("\"far\"", ".", QRectF(-2500, -1800, 900, 600)),
                  stateWith("\"above\"", ".", QRectF(200, -400, 900, 600)),
                  stateWith("\"bottom right\"", ".", QRectF(1200, 800, 900, 600))});
    ProgramOnX program(session, {}, 3);
    const Launch handed =
        launch({testsupport::writeScratchFile("handed.json", "1")}, {}, session.environment());
    EXPECT_EQ(handed.exitCode, 0) << handed.err.toStdString();
    ASSERT_TRUE(waitFor([&] { return session.windows().size() == 4; }, kStartTimeoutMs));
    QTest::qWait(1000);
    const QRect screen(QPoint(), XSession::kScreen);
    for (const XSession::Window& window : session.windows()) {
        const QRect& frame = window.frame;
        EXPECT_TRUE(screen.contains(frame)) << window.name.toStdString() << " framed at " << frame.x() << ","
                                            << frame.y() << " " << frame.width() << "x" << frame.height();
    }
}

// Under a real window manager: a file named at launch whose window the session brings back is the
// active window, on top of the others, as a new file's window would be.
TEST(ProgramLifeTest, UnderAWindowManagerTheFileNamedAtLaunchIsInFront) {
    if (const QString missing = XSession::missingTool(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    XSession session;
    const QString api = testsupport::writeScratchFile("api.json", "{\"api\": 1}");
    writeSession(
        {storedWindowOf(api, QRectF(50, 50, 900, 600)),
         storedWindowOf(testsupport::writeScratchFile("mixed.json", "[1, \"a\"]"),
                        QRectF(300, 200, 900, 600)),
         storedWindowOf(testsupport::writeScratchFile("other.json", "2"), QRectF(500, 300, 900, 600))});
    ProgramOnX program(session, {api}, 3);
    const QList<XSession::Window> windows = session.windows();
    ASSERT_EQ(windows.size(), 3);
    EXPECT_EQ(windows.constLast().name, "api.json");
    EXPECT_EQ(session.activeWindow(), windows.constLast().id);
}
