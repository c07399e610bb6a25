/*
 * Gives tests scratch files, child processes, a real window manager and a view of the process
 * table. runUnderWindowManager() ties much of this together: it starts Xvfb through
 * startXServer(), prepares the environment with plainXEnvironment(), starts openbox, and has
 * runProgram() run this same test binary again with a filter. A marker variable set for that child
 * is what underWindowManager() looks for. The scratch helpers build on the folder named by
 * KESTRUM_TEST_SCRATCH, which must be set before they are called.
 */
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace testsupport {

QString scratchDir() {
    const QString path = qEnvironmentVariable("KESTRUM_TEST_SCRATCH");
    QDir().mkpath(path);
    return path;
}

QString testFolder() {
    // current_test_info() is null when no test is running, so this may only be called from within
    // one.
    const QString path = scratchDir() + QLatin1Char('/') +
                         QString::fromUtf8(testing::UnitTest::GetInstance()->current_test_info()->name());
    QDir().mkpath(path);
    return path;
}

QString writeScratchFile(const QString& name, const QByteArray& bytes) {
    const QString path = scratchDir() + QLatin1Char('/') + name;
    QFile file(path);
    // A short write counts as a failure too, and qFatal ends the whole test process rather than
    // one test.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("could not write %s", qPrintable(path));
    return path;
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    return QTest::qWaitFor(condition, timeoutMs);
}

void withFileSizeLimit(qint64 bytes, const std::function<void()>& work) {
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ kills the process; ignored, it lets the oversized write return an error
    // that the code under test can handle.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged process
    // can raise the soft one again afterwards.
    small.rlim_cur = rlim_t(bytes);
    if (setrlimit(RLIMIT_FSIZE, &small) == 0)
        work();
    else
        ADD_FAILURE() << "could not set the file size limit";
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
}

ProgramRun runProgram(const QString& program, const QStringList& arguments, const QByteArray& standardInput,
                      const QProcessEnvironment& environment, int timeoutMs) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.write(standardInput);
    // The program sees end of input once the buffered bytes are written; without this, one that
    // reads to the end would wait until the timeout.
    process.closeWriteChannel();
    ProgramRun run;
    run.finished = process.waitForFinished(timeoutMs);
    if (!run.finished) {
        process.kill();
        // Reaps the killed process and collects its last output before the results are read.
        process.waitForFinished();
    }
    run.normalExit = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

namespace {
const char* const kUnderWindowManager = "KESTRUM_TEST_UNDER_WINDOW_MANAGER";
}

bool underWindowManager() {
    return qEnvironmentVariableIsSet(kUnderWindowManager);
}

std::optional<ProgramRun> runUnderWindowManager(const QString& gtestFilter) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (xvfb.isEmpty() || openbox.isEmpty())
        return std::nullopt;
    QProcess server;
    const std::optional<QString> display = startXServer(server, QSize(1600, 1000));
    ProgramRun run;
    if (!display) {
        // Both programs exist here, so this is reported as a failed run (finished stays false) and
        // not as the empty result that makes a caller skip.
        run.err = "the X server named no display";
        return run;
    }
    QProcessEnvironment environment = plainXEnvironment(*display);
    QProcess manager;
    manager.setProcessEnvironment(environment);
    manager.setStandardOutputFile(QProcess::nullDevice());
    manager.setStandardErrorFile(QProcess::nullDevice());
    manager.start(openbox, {});
    manager.waitForStarted();
    // The window manager takes over the screen before any window of the child is mapped.
    QTest::qWait(500);
    environment.insert(QString::fromLatin1(kUnderWindowManager), QStringLiteral("1"));
    run = runProgram(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_filter=") + gtestFilter}, {}, environment, 120000);
    // The window manager is a client of the X server, so it is stopped first.
    manager.terminate();
    manager.waitForFinished();
    server.terminate();
    server.waitForFinished();
    return run;
}

std::optional<QString> startXServer(QProcess& server, QSize screen) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return std::nullopt;
    // With -displayfd 1 the server picks a free display number itself and writes it to standard
    // output, so parallel runs don't collide.
    server.start(xvfb,
                 {"-displayfd", "1", "-screen", "0",
                  QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()), "-nolisten", "tcp"});
    if (!server.waitForStarted())
        return std::nullopt;
    QByteArray number;
    // The number may arrive in pieces, and only the newline shows it is complete: "99\n" becomes
    // ":99". The timeout applies to each wait, not to the loop as a whole.
    while (!number.contains('\n') && server.waitForReadyRead(60000))
        number += server.readAllStandardOutput();
    if (!number.contains('\n'))
        return std::nullopt;
    return QLatin1Char(':') + QString::fromLatin1(number.trimmed());
}

QProcessEnvironment plainXEnvironment(const QString& display) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
          "GNOME_DESKTOP_SESSION_ID", "QT_QPA_PLATFORMTHEME", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    // The test main falls back to offscreen only when this variable is empty, so a child test
    // program keeps xcb.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), display);
    return environment;
}

QList<qint64> childrenOf(qint64 pid) {
    QList<qint64> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isNumber = false;
        const qint64 candidate = entry.toLongLong(&isNumber);
        if (!isNumber)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(candidate));
        // A process may end between the listing and this open; it is then passed over.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The command name in parentheses may itself hold spaces or ')', so fields are counted
        // from the last ')'. "42 (my app) S 7 42" leaves "S 7 42": the state in fields[0], the
        // parent 7 in fields[1].
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == pid)
            children.append(candidate);
    }
    return children;
}

bool processIsGone(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype end = text.lastIndexOf(')');
    // The state letter stands two characters after the last ')'. Z is a zombie its parent has not
    // reaped, X a dead process. Text that is empty or cut short, as when the process vanishes
    // after the open, counts as gone too.
    return end < 0 || end + 2 >= text.size() || text.at(end + 2) == 'Z' || text.at(end + 2) == 'X';
}

} // namespace testsupport
