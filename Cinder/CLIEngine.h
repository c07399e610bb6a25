#pragma once

#include "Cinder/JQEngine.h"
#include "Cinder/OutputForward.h"

#include <atomic>
#include <memory>
#include <optional>

// The handle of a subprocess run. The process belongs to the thread that runs it, so
// cancel() only raises a flag; that thread sees it within a few tens of milliseconds and
// terminates the child.
class CLIRunHandle final : public JQRunHandle {
public:
    CLIRunHandle() = default;
    explicit CLIRunHandle(qint64 processId) : m_processId(processId) {}

    void cancel() override { m_cancelled.store(true, std::memory_order_relaxed); }
    bool isCancelled() const { return m_cancelled.load(std::memory_order_relaxed); }
    const std::atomic<bool>& cancelledFlag() const { return m_cancelled; }
    // The jq process of the run (0 for a handle made without one).
    qint64 processId() const { return m_processId; }

private:
    std::atomic<bool> m_cancelled{false};
    qint64 m_processId = 0;
};

// Runs a filter through a jq executable, synchronously on the calling thread.
//
// A run keeps to the run budget (RunMemory::budget()) as an in-process run does: what the
// program collects of jq's output counts, with the other system jq runs' and what in-process
// runs hold, and a run that would pass the budget ends with RunMemory::overBudgetMessage(), its jq
// killed. So does jq's own data past what its input's documents are allowed, measured as the run
// waits: when the runs together pass the budget, the jq that holds the most of it is killed. Each
// jq's data is also limited to the budget and that allowance (a limit on the process), and a jq
// that runs out of it ends with the same message.
struct CLIEngine {
    using StartedCallback = std::function<void(std::shared_ptr<CLIRunHandle>)>;

    // How jq is handed the input file: named on its command line after the filter
    // (input_filename gives the path), or as its standard input (input_filename gives what jq
    // gives for a pipe).
    enum class InputFile { named, standardInput };

    static QString engineName() { return QStringLiteral("cli"); }
    // The system jq.
    static QString appleJQPath() { return QStringLiteral("/usr/bin/jq"); }
    static std::optional<QString> homebrewJQPath();
    // The system jq, else one installed in /opt/homebrew/bin or /usr/local/bin.
    static std::optional<QString> jqPath();

    // `standardOutput`, when given, receives on success the bytes jq wrote to its standard
    // output, as it wrote them, for a caller that prints them, and the outcome's text is left
    // empty; else the outcome's text is the output with the line breaks at its end taken off,
    // which tells neither an output that ends with a line break nor an empty line from no output.
    static JQOutcome run(const QString& filter, const QString& jsonPath, const JQOptions& options,
                         const std::optional<QString>& jqExecutable, const StartedCallback& onStarted = {},
                         QByteArray* standardOutput = nullptr, InputFile inputFile = InputFile::named);
    // A run whose jq has `standardInput` (an open descriptor, read from where it stands: a file, a
    // pipe, a device) as its standard input, and `namedFile`, when given, named on its command
    // line after the filter, as a shell runs `jq FILTER FILE` with the caller's own standard
    // input: a name such as /dev/stdin or /proc/self/fd/0 then reads for jq what it reads for
    // the caller. Without a name input_filename gives what jq gives for a pipe. jq's data is
    // allowed what the named file's bytes allow, else what is left to read of a regular file
    // at `standardInput` (nothing for a pipe). With `forward`, jq's standard output past what it
    // holds goes there as it comes (see OutputForward), and `standardOutput` keeps only what is
    // left.
    static JQOutcome runWithStandardInput(const QString& filter, const std::optional<QString>& namedFile,
                                          int standardInput, const JQOptions& options,
                                          const QString& jqExecutable, const StartedCallback& onStarted = {},
                                          QByteArray* standardOutput = nullptr,
                                          const OutputForward* forward = nullptr);
    // Text input is staged in a file of the private temporary folder, removed after the run.
    static JQOutcome run(const QString& filter, const JQInput& input, const JQOptions& options,
                         const JQStartedCallback& onStarted = {});

    // The version line the executable reports ("jq-1.6"), or nothing.
    static std::optional<QString> probeJQVersion(const QString& path, double timeoutSeconds);

    // The arguments of one run: options, then the filter (a leading "-" is shielded with a
    // space so jq does not take it for an option), then the input path (after "--" when it
    // begins with "-", which jq would take for an option too).
    static QStringList arguments(const QString& filter, const QString& jsonPath, const JQOptions& options);
};

static_assert(JQEngine<CLIEngine>);
