#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <ostream>

namespace testsupport {
// A folder private to this test process (removed when it ends).
QString scratchDir();
// A folder of its own for the running test, below scratchDir(), named after the test.
QString testFolder();
// Writes `bytes` to scratchDir()/name and returns the path.
QString writeScratchFile(const QString& name, const QByteArray& bytes);
// The bytes of the file at `path`; empty when it cannot be read.
QByteArray fileBytes(const QString& path);
// Spins the event loop until `condition` holds or `timeoutMs` passes.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000);
// Does `work` with this process's file size limit at `bytes` (SIGXFSZ ignored), then puts both
// back: a write past it fails part-way, as on a full disk, and the limit holds even for root.
void withFileSizeLimit(qint64 bytes, const std::function<void()>& work);

// A program run to its end as a shell runs it: `standardInput` written to it, then closed.
struct ProgramRun {
    // False when it had not ended within the time given: it is killed then.
    bool finished = false;
    // Whether it ended by itself rather than by a signal, and its exit code.
    bool normalExit = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
ProgramRun runProgram(const QString& program, const QStringList& arguments, const QByteArray& standardInput,
                      const QProcessEnvironment& environment, int timeoutMs);
// Runs the tests of this test program that `gtestFilter` names in a child process under an X
// server of its own (Xvfb) with a window manager (openbox), where stacking, minimising and
// activation are a real window manager's. Nothing when either program is missing (the caller
// skips). The child's tests know themselves by underWindowManager().
std::optional<ProgramRun> runUnderWindowManager(const QString& gtestFilter);
// Starts `server` as an X server of its own (Xvfb) of `screen`'s size and waits, as long as a
// loaded machine may need, for the display it names (":N"); nothing when it names none.
std::optional<QString> startXServer(QProcess& server, QSize screen);
// This process's environment for a program on `display` alone: xcb, no desktop session or
// platform theme of the test's own.
QProcessEnvironment plainXEnvironment(const QString& display);
bool underWindowManager();
// The processes whose parent is `pid`, and whether `pid` has ended (reaped or a zombie).
QList<qint64> childrenOf(qint64 pid);
bool processIsGone(qint64 pid);
} // namespace testsupport

// Readable failure messages for Qt's text types.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
    *os << '"' << bytes.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '[' << list.join(QStringLiteral("\", \"")).toStdString() << ']';
}
