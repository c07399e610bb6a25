#include "Cinder/CLIEngine.h"
#include "Cinder/JQHome.h"
#include "Cinder/LineBreaks.h"
#include "Groundwork/FileRead.h"
#include "Groundwork/HeldPrivateFile.h"
#include "Groundwork/PrivateTempDir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// How often the waiting thread looks at the cancel flag.
constexpr int kPollMilliseconds = 20;
// A child that ignores SIGTERM this long is killed.
constexpr qint64 kKillAfterMilliseconds = 2000;

bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

QString decodeUtf8OrEmpty(const QByteArray& bytes) {
    if (!isValidUtf8(bytes))
        return {};
    return QString::fromUtf8(bytes);
}

// The child is killed when the program ends, however it ends: a kill -9 of the program must not
// leave a runaway jq behind. The signal comes when the thread that started the child ends, and
// each run waits for its child on that thread. Runs in the child between fork and exec, so only
// async-signal-safe calls.
void dieWithParent(QProcess& process) {
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before the request was made.
        if (::getppid() != parent)
            ::_exit(127);
    });
}

} // namespace

std::optional<QString> CLIEngine::homebrewJQPath() {
    for (const char* path : {"/opt/homebrew/bin/jq", "/usr/local/bin/jq"}) {
        if (isExecutableFile(QString::fromLatin1(path)))
            return QString::fromLatin1(path);
    }
    return std::nullopt;
}

std::optional<QString> CLIEngine::jqPath() {
    if (isExecutableFile(appleJQPath()))
        return appleJQPath();
    return homebrewJQPath();
}

QStringList CLIEngine::arguments(const QString& filter, const QString& jsonPath, const JQOptions& options) {
    QStringList args = options.toArgs();
    // jq ignores leading blanks in a filter, and without one a filter such as "-1" is an option.
    args << (filter.startsWith(QLatin1Char('-')) ? QLatin1Char(' ') + filter : filter);
    args << jsonPath;
    return args;
}

JQOutcome CLIEngine::run(const QString& filter, const QString& jsonPath, const JQOptions& options,
                         const std::optional<QString>& jqExecutable, const StartedCallback& onStarted,
                         QByteArray* standardOutput) {
    if (std::optional<JQOutcome> refused = JQOutcome::refusingNul(filter))
        return *refused;
    const std::optional<QString> executable = jqExecutable ? jqExecutable : jqPath();
    if (!executable)
        return JQOutcome::error(QStringLiteral(
            "jq not found.\njq is built-in on many Linux systems.\nOn other systems: apt install jq"));

    QProcess process;
    process.setProgram(*executable);
    process.setArguments(arguments(filter, jsonPath, options));
    process.setStandardInputFile(QProcess::nullDevice());
    if (!jqHomeFileIsSafe()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("HOME"));
        process.setProcessEnvironment(environment);
    }
    dieWithParent(process);
    process.start();
    if (!process.waitForStarted(-1))
        return JQOutcome::error(QStringLiteral("Launch error: ") + process.errorString());

    auto handle = std::make_shared<CLIRunHandle>();
    if (onStarted)
        onStarted(handle);

    // waitForFinished drains both pipes while it waits, so the child never blocks on a full one.
    QElapsedTimer sinceTerminate;
    while (!process.waitForFinished(kPollMilliseconds) && process.state() != QProcess::NotRunning) {
        if (!handle->isCancelled())
            continue;
        if (!sinceTerminate.isValid()) {
            process.terminate();
            sinceTerminate.start();
        } else if (sinceTerminate.elapsed() > kKillAfterMilliseconds) {
            process.kill();
        }
    }

    if (process.exitStatus() == QProcess::CrashExit) {
        if (sinceTerminate.isValid())
            return JQOutcome::cancelled();
        return JQOutcome::error(QStringLiteral("jq terminated by signal %1").arg(process.exitCode()));
    }
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    if (process.exitCode() != 0)
        return JQOutcome::error(decodeUtf8OrEmpty(err).trimmed());
    if (standardOutput) {
        *standardOutput = out;
        return JQOutcome::success({});
    }
    return JQOutcome::success(withoutTrailingLineBreaks(decodeUtf8OrEmpty(out)));
}

JQOutcome CLIEngine::run(const QString& filter, const JQInput& input, const JQOptions& options,
                         const JQStartedCallback& onStarted) {
    const StartedCallback wrapped = startedCallbackFor<CLIRunHandle>(onStarted);
    if (input.kind() == JQInput::Kind::file)
        return run(filter, input.filePath(), options, std::nullopt, wrapped);

    QString error;
    const QString folder = privateTempDirectory(&error);
    const QString staging =
        folder + QStringLiteral("/cinder-%1.json").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (folder.isEmpty())
        return JQOutcome::error(QStringLiteral("Temp file error: ") + error);
    // Held for the run, so that the launch sweep leaves it alone while this process lives.
    HeldPrivateFile file(staging);
    if (!file.write(input.utf8(), &error))
        return JQOutcome::error(QStringLiteral("Temp file error: ") + error);
    return run(filter, staging, options, std::nullopt, wrapped);
}

std::optional<QString> CLIEngine::probeJQVersion(const QString& path, double timeoutSeconds) {
    if (!isExecutableFile(path))
        return std::nullopt;
    QProcess process;
    process.setProgram(path);
    process.setArguments({QStringLiteral("--version")});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    dieWithParent(process);
    process.start();
    if (!process.waitForStarted(-1))
        return std::nullopt;
    if (!process.waitForFinished(int(timeoutSeconds * 1000))) {
        process.kill();
        process.waitForFinished(-1);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    const QByteArray bytes = process.readAllStandardOutput();
    if (!isValidUtf8(bytes))
        return std::nullopt;
    const QString text = QString::fromUtf8(bytes).trimmed();
    if (!text.startsWith(QLatin1String("jq-")) && !text.startsWith(QLatin1String("jq ")))
        return std::nullopt;
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0);
}
