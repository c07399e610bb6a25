#include "Cinder/CLIEngine.h"
#include "Cinder/JQHome.h"
#include "Cinder/LineBreaks.h"
#include "Cinder/MemoryReuse.h"
#include "Cinder/OutputGrowth.h"
#include "Cinder/RunMemory.h"
#include "Cinder/Utf8Text.h"
#include "Groundwork/FileRead.h"
#include "Groundwork/HeldPrivateFile.h"
#include "Groundwork/PrivateTempDir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <map>
#include <mutex>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

// How often the waiting thread looks at the cancel flag.
constexpr int kPollMilliseconds = 20;
// A child that ignores SIGTERM this long is killed.
constexpr qint64 kKillAfterMilliseconds = 2000;
// How long a jq asked how it prints stderr texts may take to answer.
constexpr int kProbeMilliseconds = 5000;

bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

QString decodeUtf8OrEmpty(const QByteArray& bytes) {
    if (!isValidUtf8(bytes))
        return {};
    return utf8Text(bytes);
}

// The child is killed when the program ends, however it ends: a kill -9 of the program must not
// leave a runaway jq behind. The signal comes when the thread that started the child ends, and
// each run waits for its child on that thread. A run's jq also gets at most `dataLimit` bytes of
// data (its heap): past it jq's allocation fails and jq aborts with its own "cannot allocate
// memory", writing no core. Runs in the child between fork and exec, so only async-signal-safe
// calls.
// `standardInput`, when not -1, becomes jq's standard input (QProcess is told to leave that
// stream alone).
void setUpChild(QProcess& process, std::optional<qint64> dataLimit = std::nullopt, int standardInput = -1) {
    const pid_t parent = ::getpid();
    const rlim_t limit = dataLimit ? rlim_t(std::max<qint64>(*dataLimit, 0)) : RLIM_INFINITY;
    process.setChildProcessModifier([parent, limit, standardInput] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before the request was made.
        if (::getppid() != parent)
            ::_exit(127);
        if (standardInput >= 0 && ::dup2(standardInput, STDIN_FILENO) < 0)
            ::_exit(127);
        if (limit == RLIM_INFINITY)
            return;
        struct rlimit data {};
        if (::getrlimit(RLIMIT_DATA, &data) == 0) {
            data.rlim_cur = std::min(data.rlim_cur, limit);
            data.rlim_max = std::min(data.rlim_max, limit);
            ::setrlimit(RLIMIT_DATA, &data);
        }
        const struct rlimit noCore { 0, 0 };
        ::setrlimit(RLIMIT_CORE, &noCore);
    });
}

// A ~/.jq that jq must not read (see jqHomeFileIsSafe) is hidden from it: jq is started without
// HOME.
void withoutUnsafeJQHome(QProcess& process) {
    if (jqHomeFileIsSafe())
        return;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("HOME"));
    process.setProcessEnvironment(environment);
}

// How much more the system jq runs may collect: what the budget leaves beside what every run of
// either engine holds.
qint64 collectingRoom() {
    return std::max<qint64>(RunMemory::budget() - RunMemory::bytesInUse(), 0);
}

// The memory of the running jq processes past what their inputs allow, counted against the budget
// with every other run's: each run measures its own jq as it waits for it. When the runs together
// pass the budget, the jq that holds the most of it is ended (its run ends with the memory
// message), so that several system jq runs share one budget as in-process runs do; each jq is also
// limited on its own (setUpChild), which bounds it between two measures.
class ChildMemory {
public:
    ChildMemory(qint64 processId, qint64 allowance) : m_processId(processId), m_allowance(allowance) {
        const std::lock_guard<std::mutex> guard(s_lock);
        s_counted[m_processId] = 0;
    }
    ~ChildMemory() { forget(); }
    ChildMemory(const ChildMemory&) = delete;
    ChildMemory& operator=(const ChildMemory&) = delete;

    // Measures the jq again (at most every few milliseconds); true when it is to be ended for the
    // budget. Its count is dropped then: the memory goes with it.
    bool passesBudget() {
        if (m_since.isValid() && m_since.elapsed() < kMeasureMilliseconds)
            return false;
        m_since.start();
        const qint64 counted = std::max<qint64>(dataBytes() - m_allowance, 0);
        const std::lock_guard<std::mutex> guard(s_lock);
        auto own = s_counted.find(m_processId);
        if (own == s_counted.end())
            return false;
        RunMemory::countSubprocessBytes(counted - own->second);
        own->second = counted;
        // While stopped runs give memory back, the budget is about to have room: jq goes on.
        if (counted == 0 || RunMemory::bytesInUse() <= RunMemory::budget() ||
            RunMemory::stoppedRunsHoldMemory())
            return false;
        for (const auto& [processId, bytes] : s_counted) {
            if (std::pair(bytes, processId) > std::pair(counted, m_processId))
                return false;
        }
        RunMemory::countSubprocessBytes(-counted);
        s_counted.erase(own);
        return true;
    }

    void forget() {
        const std::lock_guard<std::mutex> guard(s_lock);
        const auto own = s_counted.find(m_processId);
        if (own == s_counted.end())
            return;
        RunMemory::countSubprocessBytes(-own->second);
        s_counted.erase(own);
    }

private:
    static constexpr qint64 kMeasureMilliseconds = 5;

    // The data jq holds, as its limit counts it (data and stack pages), 0 once it is gone.
    qint64 dataBytes() const {
        QFile statm(QStringLiteral("/proc/%1/statm").arg(m_processId));
        if (!statm.open(QIODevice::ReadOnly))
            return 0;
        const QList<QByteArray> fields = statm.readAll().split(' ');
        static const qint64 page = ::sysconf(_SC_PAGESIZE);
        return fields.size() > 5 ? fields[5].toLongLong() * page : 0;
    }

    qint64 m_processId;
    qint64 m_allowance;
    QElapsedTimer m_since;
    static inline std::mutex s_lock;
    static inline std::map<qint64, qint64> s_counted;
};

// The bytes a child writes to one stream, collected as it writes them and counted against the
// budget (their whole block, and both blocks while they move to a larger one).
class CollectedBytes {
public:
    // `cancelled`: the run's, which ends a wait for room.
    explicit CollectedBytes(const std::atomic<bool>& cancelled) : m_cancelled(cancelled) {}
    CollectedBytes(const CollectedBytes&) = delete;
    CollectedBytes& operator=(const CollectedBytes&) = delete;
    ~CollectedBytes() { count(-m_counted); }

    // False when the budget has no room for them: nothing more is kept.
    bool append(const QByteArray& more) {
        if (more.isEmpty())
            return true;
        const qsizetype needed = m_bytes.size() + more.size();
        const auto grow = [&] {
            return growOutputWithinBudget(m_bytes, needed, collectingRoom(),
                                          [this](qint64 bytes) { count(bytes); });
        };
        // Room that stopped runs still hold is waited for, as an in-process run waits for it.
        if (needed > m_bytes.capacity() && !RunMemory::waitForStoppedRuns(grow, m_cancelled))
            return false;
        m_bytes.append(more);
        return true;
    }

    const QByteArray& bytes() const { return m_bytes; }
    // The bytes themselves, still counted while this lives.
    QByteArray take() { return std::move(m_bytes); }
    // The most these bytes held of the budget at once.
    qint64 peakBytes() const { return m_peak; }

private:
    void count(qint64 delta) {
        m_counted += delta;
        RunMemory::countSubprocessBytes(delta);
        m_peak = std::max(m_peak, m_counted);
    }

    const std::atomic<bool>& m_cancelled;
    QByteArray m_bytes;
    qint64 m_counted = 0;
    qint64 m_peak = 0;
};

// Whether a jq that ended by a signal ran out of the data its limit allows: jq aborts with
// "cannot allocate memory" ("jq: error: …" from 1.7 on, "error: …" before).
bool ranOutOfMemory(const QProcess& process, const QByteArray& standardError) {
    return process.exitStatus() == QProcess::CrashExit && process.exitCode() == SIGABRT &&
           standardError.trimmed().endsWith("cannot allocate memory");
}

// Where the compact JSON text that begins at `from` ends (past its last byte), or -1 when none
// ends on its line: what jq's debug prints, whose strings hold no raw line break.
qsizetype jsonTextEnd(const QByteArray& text, qsizetype from) {
    int depth = 0;
    bool inString = false;
    for (qsizetype at = from; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\n')
            return -1;
        if (inString) {
            if (c == '\\')
                ++at;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && --depth == 0) {
            return at + 1;
        }
    }
    return -1;
}

// Whether the bytes from `from` up to `to` are whole JSON texts one after another, nothing
// between them (what jq 1.6 prints with `stderr`: each text as compact JSON, without a line
// break); a text still open at `to` is not.
bool isJSONTextsUpTo(const QByteArray& text, qsizetype from, qsizetype to) {
    qsizetype at = from;
    while (at < to) {
        const char c = text[at];
        if (c == '[' || c == '{') {
            at = jsonTextEnd(text, at);
        } else if (c == '"') {
            qsizetype end = at + 1;
            while (end < to && text[end] != '"')
                end += text[end] == '\\' ? 2 : 1;
            at = end < to ? end + 1 : -1;
        } else if ((c >= '0' && c <= '9') || c == '-' || c == 't' || c == 'f' || c == 'n') {
            // A number or a literal, up to the next text: jq printed it whole.
            while (at < to && (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '.' ||
                               text[at] == '+' || text[at] == '-'))
                ++at;
        } else {
            return false;
        }
        if (at < 0 || at > to)
            return false;
    }
    return true;
}

// Whether the jq at `program` prints a `stderr` text as JSON, as jq 1.6 does (jq 1.7 and later
// print a string as it is): asked of jq itself, once for each executable file. A jq that does
// not answer so is taken to print texts as they are, which lets every line that may be its own
// fail the run.
bool printsStderrTextsAsJSON(const QString& program) {
    struct stat info {};
    if (::stat(QFile::encodeName(program).constData(), &info) != 0)
        return false;
    using Key = std::tuple<QString, dev_t, ino_t, off_t, time_t, long>;
    const Key key{program, info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
    static std::mutex lock;
    static std::map<Key, bool> known;
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (const auto found = known.find(key); found != known.end())
            return found->second;
    }
    QProcess probe;
    probe.setProgram(program);
    probe.setArguments({QStringLiteral("-n"), QStringLiteral(R"("x" | stderr | empty)")});
    probe.setStandardInputFile(QProcess::nullDevice());
    probe.setStandardOutputFile(QProcess::nullDevice());
    withoutUnsafeJQHome(probe);
    setUpChild(probe);
    probe.start();
    bool json = false;
    if (probe.waitForStarted(-1)) {
        if (probe.waitForFinished(kProbeMilliseconds)) {
            json = probe.exitStatus() == QProcess::NormalExit && probe.readAllStandardError() == R"("x")";
        } else {
            probe.kill();
            probe.waitForFinished(-1);
        }
    }
    const std::lock_guard<std::mutex> guard(lock);
    known[key] = json;
    return json;
}

// Whether jq reported an input whose results ended with its error. jq prints such a line for
// every failing input but exits with 0 when a later input succeeds, so its lines are looked for
// among what else it wrote there: a filter's debug lines (`["DEBUG:",…]`, one line of JSON each,
// passed over whole) and stderr texts, printed without a line break, so that jq's line may
// follow them on the same line. jq 1.6 prints a stderr text as JSON: its line begins a line or
// follows whole JSON texts, and what stands inside one of them is never its own. jq 1.7 and
// later print a string as it is, so after such a text the line may stand anywhere on its line
// (`program` is asked which it is, only when it matters). jq's line begins "jq: error (at " and
// names where this run's input stood: "<unknown>" before jq read any, else the input's name
// (`inputName`, as jq was given it), a colon and a line number. A filter's text that names no
// such place, or sits in a debug line, decides nothing; with jq 1.7 and later, one that copies
// an error line of this run, place included, cannot be told from jq's own.
bool reportsInputError(const QByteArray& standardError, const QByteArray& inputName, const QString& program) {
    static const QByteArray head = "jq: error (at ";
    static const QByteArray debugHead = "[\"DEBUG:\",";
    qsizetype at = 0;
    for (;;) {
        const qsizetype error = standardError.indexOf(head, at);
        if (error < 0)
            return false;
        const qsizetype debug = standardError.indexOf(debugHead, at);
        if (debug >= 0 && debug < error) {
            const qsizetype end = jsonTextEnd(standardError, debug);
            at = end >= 0 && end < standardError.size() && standardError[end] == '\n' ? end + 1 : debug + 1;
            continue;
        }
        at = error + 1;
        const QByteArrayView place = QByteArrayView(standardError).sliced(error + head.size());
        qsizetype placeEnd = -1;
        if (place.startsWith("<unknown>)")) {
            placeEnd = 9;
        } else if (place.startsWith(inputName) && place.sliced(inputName.size()).startsWith(':')) {
            qsizetype digit = inputName.size() + 1;
            while (digit < place.size() && place[digit] >= '0' && place[digit] <= '9')
                ++digit;
            if (digit > inputName.size() + 1 && digit < place.size() && place[digit] == ')')
                placeEnd = digit;
        }
        if (placeEnd < 0)
            continue;
        const QByteArrayView rest = place.sliced(placeEnd + 1);
        if (!rest.startsWith(": ") && !rest.startsWith(" (not a string): "))
            continue;
        const qsizetype lineStart = standardError.lastIndexOf('\n', error) + 1;
        if (isJSONTextsUpTo(standardError, lineStart, error) || !printsStderrTextsAsJSON(program))
            return true;
    }
}

// How jq names the input of a run in its error lines: a named file as it was given, standard
// input as "<stdin>".
QByteArray jqInputName(const std::optional<QString>& namedFile) {
    return namedFile ? QFile::encodeName(*namedFile) : QByteArray("<stdin>");
}

// Options and the filter: the arguments of a run whose input is jq's standard input.
QStringList programArguments(const QString& filter, const JQOptions& options) {
    QStringList args = options.toArgs();
    // jq ignores leading blanks in a filter, and without one a filter such as "-1" is an option.
    args << (filter.startsWith(QLatin1Char('-')) ? QLatin1Char(' ') + filter : filter);
    return args;
}

// A file variable with no file chosen ends the run before jq starts: jq would name no variable.
std::optional<JQOutcome> refusingFileless(const JQOptions& options) {
    for (const JQVariable& variable : options.variables) {
        if (!variable.isNameValid())
            continue;
        if (const std::optional<QString> message = variable.noFileMessage())
            return JQOutcome::error(*message);
    }
    return std::nullopt;
}

// A prepared jq (program, arguments, standard input and environment) started and waited for.
// Its data may take the budget and what `inputBytes` of input are allowed; `standardInput` as for
// setUpChild; `inputName` is how jq names its input in its error lines; `forward` as for
// CLIEngine::runWithStandardInput.
JQOutcome startAndWait(QProcess& process, qint64 inputBytes, int standardInput, const QByteArray& inputName,
                       const CLIEngine::StartedCallback& onStarted, QByteArray* standardOutput,
                       const OutputForward* forward = nullptr) {
    withoutUnsafeJQHome(process);
    // jq's data holds the run's memory, which the budget bounds, and the input's documents,
    // which an in-process run keeps outside the budget (see LibJQEngine): the input is allowed
    // what any input is allowed per byte of its text.
    const qint64 allowance = kMemoryPerInputByte * std::max<qint64>(inputBytes, 0);
    setUpChild(process, RunMemory::budget() + allowance, standardInput);
    process.start();
    if (!process.waitForStarted(-1))
        return JQOutcome::error(QStringLiteral("Launch error: ") + process.errorString());

    auto handle = std::make_shared<CLIRunHandle>(process.processId());
    if (onStarted)
        onStarted(handle);

    // Both pipes are read as they fill, so the child never blocks on a full one, and what it
    // writes is counted as it comes: a runaway output ends the run at the budget. So is jq's
    // own memory past its input's allowance, with the other runs'.
    CollectedBytes out(handle->cancelledFlag());
    CollectedBytes err(handle->cancelledFlag());
    ChildMemory memory(process.processId(), allowance);
    bool overBudget = false;
    // Past what `forward` holds, jq's output goes to it as it comes; once it takes no more, the
    // run ends as cancelled.
    bool forwarding = false;
    bool forwardClosed = false;
    const auto takeOutput = [&](const QByteArray& more) {
        if (!forward || (!forwarding && out.bytes().size() + more.size() <= forward->holdBytes))
            return out.append(more);
        forwarding = true;
        if (!forwardClosed && ((!out.bytes().isEmpty() && !forward->write(out.take())) ||
                               (!more.isEmpty() && !forward->write(more)))) {
            forwardClosed = true;
            handle->cancel();
        }
        return true;
    };
    QElapsedTimer sinceTerminate;
    QElapsedTimer waited;
    for (;;) {
        bool ended = process.state() == QProcess::NotRunning;
        waited.start();
        if (!ended && !process.waitForReadyRead(kPollMilliseconds)) {
            // A jq whose standard output is closed has nothing more to wait for there: it is
            // waited for itself (reading its standard error meanwhile) instead of in a busy loop.
            if (process.state() != QProcess::NotRunning && waited.elapsed() < kPollMilliseconds / 2)
                process.waitForFinished(kPollMilliseconds);
            ended = process.state() == QProcess::NotRunning;
        }
        if (!takeOutput(process.readAllStandardOutput()) || !err.append(process.readAllStandardError()) ||
            (!ended && memory.passesBudget())) {
            overBudget = true;
            process.kill();
            process.waitForFinished(-1);
            break;
        }
        if (ended)
            break;
        if (!handle->isCancelled())
            continue;
        if (!sinceTerminate.isValid()) {
            process.terminate();
            sinceTerminate.start();
        } else if (sinceTerminate.elapsed() > kKillAfterMilliseconds) {
            process.kill();
        }
    }
    memory.forget();
    const JQOutcome outcome = [&] {
        if (forwardClosed ||
            (handle->isCancelled() && (overBudget || process.exitStatus() == QProcess::CrashExit)))
            return JQOutcome::cancelled();
        if (overBudget || ranOutOfMemory(process, err.bytes()))
            return JQOutcome::error(RunMemory::overBudgetMessage());
        if (process.exitStatus() == QProcess::CrashExit)
            return JQOutcome::error(QStringLiteral("jq terminated by signal %1").arg(process.exitCode()));
        if (process.exitCode() != 0 || reportsInputError(err.bytes(), inputName, process.program()))
            return JQOutcome::error(decodeUtf8OrEmpty(err.bytes()).trimmed());
        if (standardOutput) {
            *standardOutput = out.take();
            return JQOutcome::success({});
        }
        QByteArray bytes = out.take();
        const QString lineBreaksAfter = takeTrailingLineBreaks(bytes);
        // The text is made while the bytes are still held, at up to two bytes per byte.
        if (!RunMemory::waitForStoppedRuns([&] { return 2 * bytes.size() <= collectingRoom(); },
                                           handle->cancelledFlag()))
            return JQOutcome::error(RunMemory::overBudgetMessage());
        return JQOutcome::success(decodeUtf8OrEmpty(bytes), lineBreaksAfter);
    }();
    if (!outcome.isSuccess())
        giveBackMemoryOfStoppedRun(out.peakBytes() + err.peakBytes());
    return outcome;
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
    QStringList args = programArguments(filter, options);
    if (jsonPath.startsWith(QLatin1Char('-')))
        args << QStringLiteral("--");
    args << jsonPath;
    return args;
}

JQOutcome CLIEngine::run(const QString& filter, const QString& jsonPath, const JQOptions& options,
                         const std::optional<QString>& jqExecutable, const StartedCallback& onStarted,
                         QByteArray* standardOutput, InputFile inputFile) {
    if (std::optional<JQOutcome> refused = JQOutcome::refusingNul(filter))
        return *refused;
    if (std::optional<JQOutcome> refused = refusingFileless(options))
        return *refused;
    const std::optional<QString> executable = jqExecutable ? jqExecutable : jqPath();
    if (!executable)
        return JQOutcome::error(QStringLiteral(
            "jq not found.\njq is built-in on many Linux systems.\nOn other systems: apt install jq"));

    QProcess process;
    process.setProgram(*executable);
    if (inputFile == InputFile::named) {
        process.setArguments(arguments(filter, jsonPath, options));
        process.setStandardInputFile(QProcess::nullDevice());
    } else {
        process.setArguments(programArguments(filter, options));
        process.setStandardInputFile(jsonPath);
    }
    return startAndWait(process, QFileInfo(jsonPath).size(), -1,
                        jqInputName(inputFile == InputFile::named ? std::optional(jsonPath) : std::nullopt),
                        onStarted, standardOutput);
}

JQOutcome CLIEngine::runWithStandardInput(const QString& filter, const std::optional<QString>& namedFile,
                                          int standardInput, const JQOptions& options,
                                          const QString& jqExecutable, const StartedCallback& onStarted,
                                          QByteArray* standardOutput, const OutputForward* forward) {
    if (std::optional<JQOutcome> refused = JQOutcome::refusingNul(filter))
        return *refused;
    if (std::optional<JQOutcome> refused = refusingFileless(options))
        return *refused;
    QProcess process;
    process.setProgram(jqExecutable);
    process.setArguments(namedFile ? arguments(filter, *namedFile, options)
                                   : programArguments(filter, options));
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    struct stat info {};
    qint64 inputBytes = 0;
    if (namedFile) {
        inputBytes = QFileInfo(*namedFile).size();
    } else if (::fstat(standardInput, &info) == 0 && S_ISREG(info.st_mode)) {
        const off_t at = ::lseek(standardInput, 0, SEEK_CUR);
        inputBytes = info.st_size - std::max<off_t>(at, 0);
    }
    return startAndWait(process, inputBytes, standardInput, jqInputName(namedFile), onStarted, standardOutput,
                        forward);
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
    setUpChild(process);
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
