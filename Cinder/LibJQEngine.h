#pragma once

#include "Cinder/DocumentStream.h"
#include "Cinder/JQEngine.h"
#include "Cinder/LibJQArgumentCache.h"
#include "Cinder/LibJQDocumentCache.h"
#include "Cinder/OutputForward.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include <pthread.h>

// The handle of an in-process run. The run tests `cancelled` between results and between
// inputs; inside one long jq step it learns of a cancel through a signal to its thread (see
// RunMemory), and `isFinished` lets a caller watch a run that still has to end a builtin call.
class LibJQRunHandle final : public JQRunHandle {
public:
    void cancel() override;
    bool isCancelled() const { return m_cancelled.load(std::memory_order_relaxed); }
    const std::atomic<bool>& cancelledFlag() const { return m_cancelled; }
    bool isFinished() const { return m_finished.load(std::memory_order_relaxed); }
    void markFinished() { m_finished.store(true, std::memory_order_relaxed); }

    // The thread that computes the run, which cancel() interrupts while it is attached.
    void attachThread(pthread_t thread);
    void detachThread();

private:
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_finished{false};
    std::mutex m_threadLock;
    std::optional<pthread_t> m_thread;
};

// Runs a filter inside this process through libjq, synchronously on the calling thread.
struct LibJQEngine {
    using StartedCallback = std::function<void(std::shared_ptr<LibJQRunHandle>)>;

    static QString engineName() { return QStringLiteral("libjq"); }

    // The full run: JSON input documents are taken from and returned to `documentCache`
    // (when given) under `documentVersion`, the variables' values to `argumentCache` (when
    // given).
    static JQOutcome run(const QString& filter, const JQInput& input, const JQOptions& options,
                         const std::shared_ptr<LibJQDocumentCache>& documentCache, quint64 documentVersion,
                         const StartedCallback& onStarted = {},
                         const std::shared_ptr<LibJQArgumentCache>& argumentCache = nullptr);
    static JQOutcome run(const QString& filter, const JQInput& input, const JQOptions& options,
                         const JQStartedCallback& onStarted = {});
    // The run of a process that ends after it (`kestrum run-filter`): a success leaves the
    // output as jq's UTF-8 bytes in `output`, ready to print as jq prints them: each output
    // followed by one line feed, its own line breaks kept, so nothing at all when the filter
    // gave no output (the outcome's text stays empty). The jq state and the values are left for the process's
    // exit to free: the caller ends with _exit(). `inputName` is what input_filename gives, as
    // jq names its input (the file's name as given, "<stdin>"), in its bytes. With `forward`, the
    // output past what it holds goes there as it comes instead (see OutputForward), and `output`
    // keeps only what is left; a run that ends without success hands on what came before its end.
    static JQOutcome runForExit(const QString& filter, const JQInput& input, const QByteArray& inputName,
                                const JQOptions& options, QByteArray& output,
                                const OutputForward* forward = nullptr);
    // runForExit on JSON text handed over a piece at a time (DocumentStream's pieces), for an
    // input too large to be held: its documents are run one at a time, none larger than
    // `maxDocumentBytes`. The input mode is JSON.
    static JQOutcome runStreamForExit(const QString& filter, DocumentStream::Pieces pieces,
                                      qint64 maxDocumentBytes, const QByteArray& inputName,
                                      const JQOptions& options, QByteArray& output,
                                      const OutputForward* forward = nullptr);

    // How many input texts have been parsed into documents so far (a cache hit parses none).
    static quint64 parseCount();
    // For tests: called on the run's thread as each parse begins (empty: none).
    static void setParseObserver(std::function<void()> observer);

    // Texts of at least this many bytes are parsed through simdjson, smaller ones by jq alone
    // (for them jq's parser is fast enough and simdjson's set-up would not pay off).
    static constexpr qsizetype kFastParseThreshold = 1'000'000;
    // For tests and benchmarks: another threshold, so both ways can read the same text.
    static void setFastParseThreshold(qsizetype bytes);

    // The second argument of jv_dump_string for non-raw output.
    static int dumpFlags(const JQOptions& options);
};

static_assert(JQEngine<LibJQEngine>);
