#pragma once

#include "Cinder/JQOptions.h"
#include "Cinder/JQOutcome.h"
#include "Cinder/JQRunHandle.h"
#include "Cinder/LibJQArgumentCache.h"
#include "Cinder/LibJQDocumentCache.h"
#include "Groundwork/DelayScheduler.h"
#include "Kestrum/Model/WindowModel.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class InputTempFile;
class PipelineDebugRuns;
class WindowModel;

// Everything one run needs, taken by value when it starts; later edits never reach it.
struct RunRequest {
    QString filter;
    // The filter field's text as the run took it, trimmed (empty when the run fell back to
    // "."): the debugger's stages are split from it, so they explain this run's output.
    QString fieldFilter;
    QByteArray input; // UTF-8, as the model holds it: jq reads it as typed
    // Set instead of `input` for a text the input pane handed over unread: the run reads its
    // version's text with it off the main thread (any thread may call it).
    std::function<QByteArray()> readInput;
    std::optional<QString> jqExecutable;
    JQOptions options;
    quint64 inputVersion = 0;
    // The model's run subject revision when the request was taken: its outcome is the window's
    // current output only while nothing it runs on has changed since.
    quint64 subjectRevision = 0;
    std::shared_ptr<LibJQDocumentCache> documentCache;
    std::shared_ptr<LibJQArgumentCache> argumentCache;
    quint64 generation = 0;
    std::chrono::steady_clock::time_point startedAt;
    // Raised when the run is stopped or superseded, so work not yet begun is never begun.
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<InputTempFile> inputTempFile;
};

// The delay before an automatic run grows with the input, so typing into a large document
// does not start a run per keystroke.
int runDelayMs(qint64 inputByteCount);
// Large inputs keep their parsed documents between runs.
bool usesDocumentCache(qint64 inputByteCount);
bool isWithinLiveRunLimit(bool hugeFileOverride, qint64 inputByteCount, qint64 liveRunLimit);
// Whether the input is empty or nothing but JSON's white space (space, tab, line feed, carriage
// return), where jq finds no input at all; reads only as far as its first other byte. Any other
// input reaches jq as typed: other white space is jq's to accept or refuse, and the edges of a
// raw text are part of its lines.
bool isBlankInput(const QByteArray& utf8);
// Whether a run on `utf8` in `mode` clears the output instead of running: a blank input, except
// in null-input mode, where jq starts from null whatever the pane holds.
bool clearsOutputInstead(const QByteArray& utf8, InputMode mode);
// "✓ N line(s)": the pieces of the output split at line feeds (an empty output is one line).
QString successStatus(const QString& output);

// When a document window's filter runs, on which engine, and what its outcome does to the
// window. Only the newest run (by generation) reaches the window: older outcomes and handles
// are dropped, and older runs are cancelled. Main thread, except the engine call.
class RunRoad : public QObject {
    Q_OBJECT

public:
    // The engine call of one request, on a background thread.
    using Engine = std::function<JQOutcome(const RunRequest&, const JQStartedCallback&)>;
    // Runs work off the main thread.
    using Background = std::function<void(std::function<void()>)>;

    RunRoad(WindowModel& model, AppSettings& settings, QObject* parent = nullptr);
    ~RunRoad() override;

    // Test seams: the engine, the background queue and the delays.
    void setEngine(Engine engine) { m_engine = std::move(engine); }
    void setBackground(Background background) { m_background = std::move(background); }
    void setScheduler(DelayScheduler* scheduler) { m_scheduler = scheduler; }
    // Where the validity check attaches.
    void setValidityCheckScheduler(std::function<void()> schedule) {
        m_scheduleValidityCheck = std::move(schedule);
    }

    bool isWithinLiveRunLimit() const;

    void scheduleAutoRun();
    void scheduleRun();
    void runFilter();
    bool hasPendingRun() const { return bool(m_debounce); }

    // The default engine: the system jq on the window's temporary file, or libjq in process.
    static JQOutcome performRun(const RunRequest& request, const JQStartedCallback& onStarted);
    void storeRunningHandle(std::shared_ptr<JQRunHandle> handle, quint64 generation);
    void applyRunResult(const JQOutcome& outcome, const RunRequest& request);
    // The run of `generation` found its input blank once read: the window shows no output.
    void applyBlankInput(quint64 generation);

    // The stages for an output shown without a run of this view (a restored or opened window).
    void runStagesOfShownOutput();

    void handleAppear();
    void handleInputChange(void (RunRoad::*action)());
    void handleVariablesChange();
    void handleSavedStateChange();
    void handleDebugPaneChange(bool shown);
    void handleLoadStarted(const QString& fileName);
    void handleLoadOutcome(const LoadOutcome& outcome);
    void handleOptionsChanged();

    quint64 runGeneration() const { return m_runGeneration; }
    const QString& statusText() const { return m_statusText; }
    bool isStatusError() const { return m_isStatusError; }
    double elapsedMs() const { return m_elapsedMs; }
    // A window's own actions report here ("Copied jq command", "Save failed: …").
    void setStatus(const QString& text, bool isError);
    // Empties the status text and leaves its tone, so a later confirmation or failure sets it.
    void clearStatusText();
    // A text too long for a filter was refused, by the model or by the filter field.
    void reportRefusedFilter();

signals:
    // The status text, its tone or the elapsed time changed: the status bar reads all three.
    void statusChanged();

private:
    // A run of the window's filter on `input` with its options, as they stand now.
    RunRequest requestForWindow(const QByteArray& input) const;
    // The engine and the document cache by the settings and the input as they stand now.
    void chooseEngine(RunRequest& request) const;
    // Runs `request` on the engine off the main thread; its handle goes to storeRunningHandle
    // and its outcome to `apply`, both on the main thread and only while this road lives.
    void submit(RunRequest request, std::function<void(RunRoad&, const JQOutcome&)> apply);
    void cancelCurrentRequest();
    // Cancels the run going because a new one replaces it (or the input was emptied): nothing of
    // the old run is shown.
    void cancelForNewRun();
    // After every WindowModel::cancelRun: a stopped run is applied as cancelled at once.
    void handleRunCancelled();
    void setElapsed(double elapsedMs);
    void scheduleEditSave();
    void cancelDebounce();
    void showBlankInput();
    // Runs one debugger stage on this road's engine rules.
    void startStage(RunRequest run, std::function<void(const JQOutcome&)> apply);

    WindowModel& m_model;
    AppSettings& m_settings;
    Engine m_engine;
    Background m_background;
    TimerDelayScheduler m_timerScheduler{this};
    DelayScheduler* m_scheduler = &m_timerScheduler;
    DelayScheduler::Cancel m_debounce;
    std::function<void()> m_scheduleValidityCheck;

    quint64 m_runGeneration = 0;
    std::shared_ptr<std::atomic<bool>> m_currentCancelled;
    // The newest run while its outcome has not been applied.
    std::optional<RunRequest> m_runInFlight;
    std::unique_ptr<PipelineDebugRuns> m_debugRuns;
    QString m_statusText;
    bool m_isStatusError = false;
    double m_elapsedMs = 0;
};
