#include "Kestrum/Window/RunRoad.h"

#include "Cinder/CLIEngine.h"
#include "Cinder/LibJQEngine.h"
#include "Groundwork/MainThreadReturn.h"
#include "Kestrum/Model/AppCommands.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/InputTempFile.h"
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/SessionManager.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Platform/ThreadPools.h"
#include "Kestrum/Window/PipelineDebugRuns.h"

#include <QThreadPool>

#include <algorithm>
#include <climits>

namespace {

constexpr qint64 kMediumInputBytes = 1'000'000;
constexpr qint64 kLargeInputBytes = 10'000'000;
constexpr qint64 kDocumentCacheBytes = 5'000'000;

} // namespace

bool isBlankInput(const QByteArray& utf8) {
    return std::all_of(utf8.begin(), utf8.end(),
                       [](char byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; });
}

bool clearsOutputInstead(const QByteArray& utf8, InputMode mode) {
    return mode != InputMode::nullInput && isBlankInput(utf8);
}

int runDelayMs(qint64 inputByteCount) {
    if (inputByteCount < kMediumInputBytes)
        return 150;
    if (inputByteCount < kLargeInputBytes)
        return 250;
    return 400;
}

bool usesDocumentCache(qint64 inputByteCount) {
    return inputByteCount >= kDocumentCacheBytes;
}

bool isWithinLiveRunLimit(bool hugeFileOverride, qint64 inputByteCount, qint64 liveRunLimit) {
    return hugeFileOverride || inputByteCount <= liveRunLimit;
}

QString successStatus(const QString& output) {
    const qsizetype lines = output.count(QLatin1Char('\n')) + 1;
    return QStringLiteral("✓ %1 line%2").arg(lines).arg(lines == 1 ? "" : "s");
}

RunRoad::RunRoad(WindowModel& model, AppSettings& settings, QObject* parent)
    : QObject(parent), m_model(model), m_settings(settings), m_engine(&RunRoad::performRun),
      m_background([](std::function<void()> work) { ThreadPools::runPool().start(std::move(work)); }),
      m_debugRuns(std::make_unique<PipelineDebugRuns>(
          model, [this] { return m_runGeneration; },
          [this](RunRequest run, std::function<void(const JQOutcome&)> apply) {
              startStage(std::move(run), std::move(apply));
          })) {
    // A file opened or dropped is one change, so no later key is worth waiting for: its run
    // starts as its text lands, before the panes take that text.
    connect(&model, &WindowModel::jsonInputChanged, this, [this] {
        handleInputChange(m_model.isLandingFile() ? &RunRoad::runFilter : &RunRoad::scheduleRun);
    });
    connect(&model, &WindowModel::inputModeChanged, this, [this] { handleInputChange(&RunRoad::runFilter); });
    connect(&model, &WindowModel::variablesChanged, this, &RunRoad::handleVariablesChange);
    connect(&model, &WindowModel::filterTextChanged, this, [this] {
        scheduleAutoRun();
        handleSavedStateChange();
    });
    connect(&model, &WindowModel::filterTextRefused, this, &RunRoad::reportRefusedFilter);
    for (auto signal : {&WindowModel::isCompactChanged, &WindowModel::isRawChanged,
                        &WindowModel::sortKeysChanged, &WindowModel::indentChanged})
        connect(&model, signal, this, &RunRoad::handleSavedStateChange);
    connect(&model, &WindowModel::showsDebugPaneChanged, this,
            [this] { handleDebugPaneChange(m_model.showsDebugPane()); });
    connect(&model, &WindowModel::loadStarted, this, &RunRoad::handleLoadStarted);
    connect(&model, &WindowModel::loadFinished, this, &RunRoad::handleLoadOutcome);
    connect(&model, &WindowModel::hugeFileOverrideChanged, this, [this] {
        if (m_scheduleValidityCheck)
            m_scheduleValidityCheck();
    });
    connect(&model, &WindowModel::runCancelled, this, &RunRoad::handleRunCancelled);
    connect(&AppCommands::shared(), &AppCommands::optionsChangedInPanel, this,
            &RunRoad::handleOptionsChanged);
}

RunRoad::~RunRoad() {
    cancelDebounce();
    // A run of a view that is gone has no one to show its result: it stops now rather than
    // running on, possibly past the end of the program.
    cancelCurrentRequest();
    if (m_model.runningHandle())
        m_model.runningHandle()->cancel();
}

bool RunRoad::isWithinLiveRunLimit() const {
    return ::isWithinLiveRunLimit(m_model.hugeFileOverride(), m_model.jsonInputByteCount(),
                                  m_settings.liveRunLimit());
}

void RunRoad::scheduleAutoRun() {
    if (m_settings.autoRun() && isWithinLiveRunLimit())
        scheduleRun();
}

void RunRoad::cancelDebounce() {
    if (m_debounce) {
        m_debounce();
        m_debounce = nullptr;
    }
}

void RunRoad::scheduleRun() {
    cancelDebounce();
    m_debounce = m_scheduler->schedule(runDelayMs(m_model.jsonInputByteCount()), [this] {
        m_debounce = nullptr;
        runFilter();
    });
}

void RunRoad::runFilter() {
    cancelDebounce();
    // The text the input pane handed over unread is read by the run, off the main thread: a
    // large input is copied there, never between two keys. Its blank check waits for it too.
    std::function<QByteArray()> read;
    QByteArray input;
    if (m_model.isJsonInputUnread())
        read = m_model.jsonInputReader();
    else
        input = m_model.jsonInputUtf8();
    if (!read && clearsOutputInstead(input, m_model.inputMode())) {
        cancelForNewRun();
        // A run still going for the old input must never be applied over the emptied window.
        ++m_runGeneration;
        showBlankInput();
        return;
    }

    RunRequest request = requestForWindow(input);
    request.readInput = std::move(read);
    cancelForNewRun();
    request.generation = ++m_runGeneration;
    m_currentCancelled = request.cancelled;
    m_runInFlight = request;
    m_model.setIsRunning(true);
    submit(request,
           [request](RunRoad& road, const JQOutcome& outcome) { road.applyRunResult(outcome, request); });
}

RunRequest RunRoad::requestForWindow(const QByteArray& input) const {
    RunRequest request;
    request.fieldFilter = m_model.filterText().trimmed();
    request.filter = request.fieldFilter.isEmpty() ? QStringLiteral(".") : request.fieldFilter;
    request.input = input;
    request.options = m_model.jqOptions();
    request.inputVersion = m_model.jsonInputVersion();
    request.subjectRevision = m_model.runSubjectRevision();
    chooseEngine(request);
    request.inputTempFile = m_model.inputTempFileSlot();
    request.startedAt = std::chrono::steady_clock::now();
    return request;
}

void RunRoad::chooseEngine(RunRequest& request) const {
    request.jqExecutable.reset();
    if (m_settings.engine() == EngineSelection{EngineSelection::appleJQ})
        request.jqExecutable = CLIEngine::appleJQPath();
    request.documentCache.reset();
    if (usesDocumentCache(m_model.jsonInputByteCount()))
        request.documentCache = m_model.libjqDocumentCache();
    // The system jq reads the variables itself: what the window kept for in-process runs goes.
    request.argumentCache.reset();
    if (request.jqExecutable)
        m_model.libjqArgumentCache()->invalidate();
    else
        request.argumentCache = m_model.libjqArgumentCache();
}

void RunRoad::submit(RunRequest request, std::function<void(RunRoad&, const JQOutcome&)> apply) {
    const MainThreadReturn<RunRoad> back(this);
    m_background([back, engine = m_engine, request = std::move(request), apply = std::move(apply)]() mutable {
        const quint64 generation = request.generation;
        if (request.readInput) {
            request.input = request.readInput();
            if (clearsOutputInstead(request.input, request.options.inputMode)) {
                back.deliver([generation](RunRoad& road) { road.applyBlankInput(generation); });
                return;
            }
        }
        JQOutcome outcome = engine(request, [back, generation](std::shared_ptr<JQRunHandle> handle) {
            back.deliver([handle, generation](RunRoad& road) { road.storeRunningHandle(handle, generation); },
                         [handle] { handle->cancel(); });
        });
        back.deliver([outcome = std::move(outcome), apply](RunRoad& road) { apply(road, outcome); });
    });
}

JQOutcome RunRoad::performRun(const RunRequest& request, const JQStartedCallback& onStarted) {
    if (request.cancelled->load())
        return JQOutcome::cancelled();
    if (request.jqExecutable) {
        const std::optional<QString> path =
            request.inputTempFile ? request.inputTempFile->write(request.input, request.inputVersion)
                                  : std::nullopt;
        if (!path)
            return JQOutcome::error(QStringLiteral("Could not create temp file for jq input."));
        if (request.cancelled->load())
            return JQOutcome::cancelled();
        // The window's input has no file of its own: jq reads the temporary copy as its standard
        // input, so input_filename gives what jq gives for a pipe, never the private file's name.
        return CLIEngine::run(request.filter, *path, request.options, request.jqExecutable,
                              startedCallbackFor<CLIRunHandle>(onStarted), nullptr,
                              CLIEngine::InputFile::standardInput);
    }
    return LibJQEngine::run(request.filter, JQInput::utf8Text(request.input), request.options,
                            request.documentCache, request.inputVersion,
                            startedCallbackFor<LibJQRunHandle>(onStarted), request.argumentCache);
}

void RunRoad::cancelCurrentRequest() {
    if (m_currentCancelled)
        m_currentCancelled->store(true);
}

void RunRoad::cancelForNewRun() {
    // Without a run in flight, the cancel below says nothing: the new run follows.
    m_runInFlight.reset();
    m_model.cancelRun();
}

void RunRoad::handleRunCancelled() {
    cancelCurrentRequest();
    if (!m_runInFlight)
        return;
    // Stopped. The in-process engine notices only between results, so a long computation's own
    // outcome may come much later; the window says "Cancelled" now, and that late outcome finds
    // its run already applied.
    const RunRequest stopped = *m_runInFlight;
    applyRunResult(JQOutcome::cancelled(), stopped);
}

void RunRoad::storeRunningHandle(std::shared_ptr<JQRunHandle> handle, quint64 generation) {
    // A superseded or stopped run is stopped now: it must not keep a jq process or a thread busy.
    if (generation != m_runGeneration || (m_currentCancelled && m_currentCancelled->load())) {
        handle->cancel();
        return;
    }
    m_model.setRunningHandle(std::move(handle));
}

void RunRoad::applyRunResult(const JQOutcome& outcome, const RunRequest& request) {
    if (request.generation != m_runGeneration || !m_runInFlight ||
        m_runInFlight->generation != request.generation)
        return;
    m_runInFlight.reset();
    m_model.setRunningHandle(nullptr);
    switch (outcome.kind) {
    case JQOutcome::Kind::success:
        m_model.setRunOutput(outcome.text, false, request.subjectRevision, outcome.lineBreaksAfter);
        m_model.setIsRunning(false);
        setStatus(successStatus(outcome.text), false);
        m_model.addToHistory(request.filter,
                             int(std::clamp<qint64>(m_settings.historyLimit(), INT_MIN, INT_MAX)));
        break;
    case JQOutcome::Kind::error:
        m_model.setRunOutput(outcome.text, true, request.subjectRevision);
        m_model.setIsRunning(false);
        setStatus(QStringLiteral("Error"), true);
        break;
    case JQOutcome::Kind::cancelled:
        m_model.setIsRunning(false);
        setStatus(QStringLiteral("Cancelled"), false);
        break;
    }
    setElapsed(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - request.startedAt)
                   .count());
    scheduleEditSave();
    // A stopped run starts no stage runs; the stages shown stay as they were.
    if (outcome.isCancelled())
        return;
    if (m_model.showsDebugPane() && isWithinLiveRunLimit()) {
        m_debugRuns->runDebugStages(request);
    } else {
        m_model.setDebugStages({});
    }
}

void RunRoad::showBlankInput() {
    m_model.setOutput({}, false);
    clearStatusText();
    m_model.setIsRunning(false);
}

void RunRoad::applyBlankInput(quint64 generation) {
    if (generation != m_runGeneration)
        return;
    m_runInFlight.reset();
    m_model.setRunningHandle(nullptr);
    showBlankInput();
}

void RunRoad::setStatus(const QString& text, bool isError) {
    if (text == m_statusText && isError == m_isStatusError)
        return;
    m_statusText = text;
    m_isStatusError = isError;
    emit statusChanged();
}

void RunRoad::clearStatusText() {
    setStatus({}, m_isStatusError);
}

void RunRoad::reportRefusedFilter() {
    setStatus(QStringLiteral("Filter not changed: ") + WindowModel::filterTooLongReason() + QLatin1Char('.'),
              true);
}

void RunRoad::setElapsed(double elapsedMs) {
    m_elapsedMs = elapsedMs;
    emit statusChanged();
}

void RunRoad::scheduleEditSave() {
    SessionManager::shared().scheduleSessionSave(SessionManager::kEditSaveDelaySeconds);
    m_model.markProjectDirty();
}

void RunRoad::handleAppear() {
    m_settings.applyAppearance();
    if (m_model.outputText().isEmpty() && isWithinLiveRunLimit())
        runFilter();
    else if (m_model.showsDebugPane() && isWithinLiveRunLimit())
        runStagesOfShownOutput();
    if (m_scheduleValidityCheck)
        m_scheduleValidityCheck();
}

void RunRoad::handleInputChange(void (RunRoad::*action)()) {
    if (m_scheduleValidityCheck)
        m_scheduleValidityCheck();
    if (m_settings.autoRun() && isWithinLiveRunLimit())
        (this->*action)();
    scheduleEditSave();
}

void RunRoad::handleVariablesChange() {
    if (m_settings.autoRun() && isWithinLiveRunLimit())
        scheduleRun();
    scheduleEditSave();
}

void RunRoad::handleSavedStateChange() {
    scheduleEditSave();
}

void RunRoad::runStagesOfShownOutput() {
    const QByteArray input = m_model.jsonInputUtf8();
    if (clearsOutputInstead(input, m_model.inputMode()))
        return;
    // Stages are not stored with a window: a window that shows a stored output without running
    // explains it with the stages of its filter on its input, as a run would have left them.
    // They carry a generation of their own, so any run started meanwhile drops them.
    RunRequest request = requestForWindow(input);
    request.generation = ++m_runGeneration;
    m_debugRuns->runDebugStages(request);
}

void RunRoad::startStage(RunRequest run, std::function<void(const JQOutcome&)> apply) {
    // The stored engine setting and the input's size may have changed since the last stage.
    chooseEngine(run);
    run.startedAt = std::chrono::steady_clock::now();
    // Each stage can be stopped on its own, also before its handle arrives.
    run.cancelled = std::make_shared<std::atomic<bool>>(false);
    m_currentCancelled = run.cancelled;
    submit(std::move(run),
           [apply = std::move(apply)](RunRoad&, const JQOutcome& outcome) { apply(outcome); });
}

void RunRoad::handleDebugPaneChange(bool shown) {
    if (shown && isWithinLiveRunLimit()) {
        runFilter();
    } else {
        m_debugRuns->endStageChain();
        m_model.setDebugStages({});
    }
    scheduleEditSave();
}

void RunRoad::handleLoadStarted(const QString& fileName) {
    setStatus(QStringLiteral("Loading ") + fileName + QStringLiteral("…"), m_isStatusError);
}

void RunRoad::handleLoadOutcome(const LoadOutcome& outcome) {
    if (outcome.kind == LoadOutcome::Kind::loaded) {
        setStatus(QStringLiteral("Loaded ") + outcome.fileName, false);
        return;
    }
    setStatus(QStringLiteral("Load failed: ") + outcome.errorDescription, true);
}

void RunRoad::handleOptionsChanged() {
    if (KeyWindowTracker::shared().isKey(m_model.id()) && isWithinLiveRunLimit())
        runFilter();
}
