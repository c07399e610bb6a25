/*
 * Holds the state of a document window and turns each change into signals, revision numbers and
 * emptied caches. Input comes as text, as UTF-8 bytes or as a reader of the pane's bytes; all
 * three setters end in inputReplaced(), and the form that was not given is built on first request.
 * Setters of whatever a run depends on raise m_runSubjectRevision, and the output counts as
 * current while its own revision equals it. File loads read on a pool thread and land on the main
 * thread, where a generation number turns away superseded ones. A cancelled in-process run is
 * looked at from time to time until it has finished.
 */
#include "Kestrum/Model/WindowModel.h"

#include "Cinder/LibJQEngine.h"
#include "Cinder/Utf8Text.h"
#include "Groundwork/FileRead.h"
#include "Groundwork/MainThreadReturn.h"
#include "Groundwork/NativePath.h"
#include "Kestrum/Model/SessionManager.h"
#include "Kestrum/Model/TextFile.h"
#include "Kestrum/Model/Utf8Size.h"
#include "Kestrum/Platform/ThreadPools.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QScopedValueRollback>
#include <QThreadPool>

#include <algorithm>
#include <utility>

namespace {

const QString kUntitledTitle = QStringLiteral("Kestrum");

} // namespace

// Fields are set directly, so no signal fires and both revisions stay 0, which is what makes a
// restored output count as current. Without a state the window starts with the sample input and
// the filter ".".
WindowModel::WindowModel(const std::optional<WindowState>& state, QObject* parent) : QObject(parent) {
    if (!state) {
        m_jsonInput = sampleDocument();
    } else {
        m_jsonInput = state->jsonInput;
        m_filterText = state->filterText;
        m_outputText = state->outputText;
        m_isError = state->isError;
        // With 16,384 as the limit, a stored filter of 16,385 code units moves to m_keptLongFilter
        // and m_filterText becomes empty; storedFilterText() then still gives saves the original.
        if (m_filterText.size() > kLongestFilter) {
            // The user's filter is not dropped for being too long to edit: it is kept for every
            // save, and said where the output stands, so the window does not run over it when it
            // appears (the field says it too, for as long as it is kept).
            m_keptLongFilter = std::exchange(m_filterText, QString());
            m_outputText = QStringLiteral("The filter was not restored to the field: ") +
                           filterTooLongReason() +
                           QStringLiteral(" (this one has %1). It is kept as it was stored and saved with "
                                          "the window until a new filter replaces it.")
                               .arg(QLocale(QLocale::English).toString(m_keptLongFilter->size()));
            m_isError = true;
        }
        m_isCompact = state->isCompact;
        m_isRaw = state->isRaw;
        // Values a stored state may lack fall back to the defaults a new window has.
        m_sortKeys = state->sortKeys.value_or(false);
        m_indent = state->indent.value_or(IndentStyle::spaces(2));
        m_inputMode = state->inputMode.value_or(InputMode::json);
        m_variables = state->variables.value_or(QList<JQVariable>());
        m_showsDebugPane = state->showsDebugPane.value_or(false);
        m_splitFraction = state->splitFraction.value_or(0.5);
        // An entry too long for a filter is kept too: picking it is refused with the reason, and
        // the history list shows only its beginning.
        m_history = state->history.value_or(QStringList());
        m_documentURL = state->documentURL;
        m_projectURL = state->projectURL;
        m_projectBookmark = state->projectBookmark;
        m_projectDocumentDigest = state->projectDocumentDigest;
        m_isProjectDirty = state->projectDirty.value_or(false);
        m_keptInput = state->keptInput;
        // The optional is tested, not its number: a stored 0 enters too, and the notice then
        // leaves the size out. A count that comes with a non-empty input is ignored.
        if (state->droppedInputByteCount && m_jsonInput.isEmpty()) {
            // An empty input with no word of why looks like a lost file: the output says it.
            m_droppedInputByteCount = state->droppedInputByteCount;
            // The notice is built from m_droppedInputByteCount, m_documentURL and m_projectURL, so
            // all three must be set before this call.
            const QString notice = droppedInputNotice();
            m_outputText = m_keptLongFilter ? m_outputText + QStringLiteral("\n\n") + notice : notice;
            m_isError = true;
        }
    }
    // Set here rather than through inputReplaced(), which would clear the dropped-input and
    // kept-input records just restored.
    m_jsonInputByteCount = utf8ByteCount(m_jsonInput);
}

QString WindowModel::droppedInputNotice() const {
    if (!m_droppedInputByteCount)
        return QString();
    const QLocale english(QLocale::English);
    // A session of an earlier version did not record the size.
    const QString size = *m_droppedInputByteCount > 0
                             ? QStringLiteral("at %1 bytes ").arg(english.toString(*m_droppedInputByteCount))
                             : QString();
    QString notice =
        QStringLiteral("The input did not come back: %1it was too large to keep in the session (at "
                       "most %2 bytes).")
            .arg(size, english.toString(SessionManager::storedTextLimit()));
    // A local document comes before the project, because that file can be dropped on the window
    // again. A document URL that is not a local file falls through to the project.
    if (m_documentURL && m_documentURL->isLocalFile()) {
        const QString path = m_documentURL->toLocalFile();
        // Both strings go in through one arg() call, so a file name that itself contains "%2" is
        // not taken for a placeholder.
        notice += QStringLiteral(" It was read from “%1”: drop that file on this window to load it again "
                                 "(it is at %2).")
                      .arg(readableFileName(path), readablePath(path));
    } else if (m_projectURL) {
        notice += QStringLiteral(" Its project “%1” could not be read at launch to take it from there.")
                      .arg(readableFileName(m_projectURL->toLocalFile()));
    } else {
        notice += QStringLiteral(" This window names no file it was read from, so it cannot be loaded again "
                                 "from here.");
    }
    return notice;
}

WindowModel::~WindowModel() = default;

QString WindowModel::sampleDocument() {
    return QStringLiteral(R"({
  "users": [
    { "id": 1, "name": "Alice", "role": "admin",  "active": true,  "score": 98 },
    { "id": 2, "name": "Bruno", "role": "user",   "active": false, "score": 72 },
    { "id": 3, "name": "Chiara", "role": "user",  "active": true,  "score": 85 },
    { "id": 4, "name": "Dmitri", "role": "editor", "active": true, "score": 91 }
  ],
  "meta": {
    "total": 4,
    "version": "2.1",
    "generated": "2025-02-24"
  }
}
)");
}

// Stores before emitting, so a slot that calls the getter sees the new value. An equal value ends
// here without a signal, which also stops a slot that sets the same value back from looping.
template <typename T> void WindowModel::assign(T& field, const T& value, void (WindowModel::*changed)()) {
    if (field == value)
        return;
    field = value;
    emit(this->*changed)();
}

template <typename T>
void WindowModel::assignRunSubject(T& field, const T& value, void (WindowModel::*changed)()) {
    // Compared here as well as in assign(): raising the revision for an equal value would make the
    // output stale with no signal to start a new run.
    if (field == value)
        return;
    // Before the signal: whoever reacts to it finds the output no longer current.
    ++m_runSubjectRevision;
    assign(field, value, changed);
}

void WindowModel::setDocumentURL(const std::optional<QUrl>& url) {
    assign(m_documentURL, url, &WindowModel::documentURLChanged);
}

void WindowModel::setIsRunning(bool value) {
    assign(m_isRunning, value, &WindowModel::isRunningChanged);
}

// Fills the mutable text cache on first use. Decoding goes through jsonInputUtf8(), so it also
// uses up a pending pane reader. The reference is to the member itself, whose text changes with
// the next input.
const QString& WindowModel::jsonInput() const {
    if (!m_hasJsonInputText) {
        m_jsonInput = utf8Text(jsonInputUtf8());
        m_hasJsonInputText = true;
    }
    return m_jsonInput;
}

void WindowModel::setJsonInput(const QString& text) {
    // The pane's unread text is not read only to be compared: it counts as different.
    const bool changed = m_readPendingInput || text != jsonInput();
    assignInput(text, std::nullopt, changed);
}

void WindowModel::setJsonInputUtf8(const QByteArray& utf8) {
    // Compared before assignInput() discards the old forms. If only text is held, jsonInputUtf8()
    // encodes it for this comparison.
    const bool changed = m_readPendingInput || utf8 != jsonInputUtf8();
    assignInput(std::nullopt, utf8, changed);
}

// Drops what was known of the old input (pane reader, line-feed count, ending) and marks only the
// given form as held. The other is emptied and its flag cleared, so that the getters rebuild it
// from the new input instead of returning the old one.
void WindowModel::assignInput(std::optional<QString> text, std::optional<QByteArray> utf8, bool changed) {
    m_readPendingInput = nullptr;
    m_inputFromPane = false;
    m_newlineCount.reset();
    m_endsWithLineFeed.reset();
    m_hasJsonInputText = text.has_value();
    m_jsonInput = text ? std::move(*text) : QString();
    m_hasJsonInputUtf8 = utf8.has_value();
    m_jsonInputUtf8 = utf8 ? std::move(*utf8) : QByteArray();
    // Bytes know their size; text is counted without being converted, so "é" is one code unit but
    // 2 bytes.
    inputReplaced(m_hasJsonInputUtf8 ? m_jsonInputUtf8.size() : utf8ByteCount(m_jsonInput), changed);
}

// Leaves the reader as the only source: both forms are emptied and their flags cleared. The byte
// count is taken as given, since measuring it would mean reading the text, and omitted line
// details are worked out on request.
void WindowModel::setJsonInputFromPane(qint64 byteCount, std::function<QByteArray()> read,
                                       std::optional<qint64> newlineCount,
                                       std::optional<bool> endsWithLineFeed) {
    m_readPendingInput = std::move(read);
    m_inputFromPane = true;
    m_newlineCount = newlineCount;
    m_endsWithLineFeed = endsWithLineFeed;
    m_hasJsonInputText = false;
    m_jsonInput.clear();
    m_hasJsonInputUtf8 = false;
    m_jsonInputUtf8.clear();
    inputReplaced(byteCount, true);
}

// The common end of the three input setters. The version rises and the document cache is
// invalidated even for an equal text, and the dropped and kept records go because they describe
// the input that was replaced.
void WindowModel::inputReplaced(qint64 size, bool changed) {
    ++m_jsonInputVersion;
    m_droppedInputByteCount.reset();
    m_keptInput.reset();
    m_documentCache->invalidate();

    // Size and override first: whoever reacts to the new input judges it by its own size.
    const qint64 previousSize = m_jsonInputByteCount;
    m_jsonInputByteCount = size;
    // Only crossing the limit withdraws the override: going from 5,000,000 to 25,000,000 bytes
    // clears it, while going from 25,000,000 to 30,000,000 keeps the user's choice.
    if (previousSize <= kLargeTextByteLimit && size > kLargeTextByteLimit)
        setHugeFileOverride(false);
    // The new input before its size: a run the input starts at once (a landed file's) is on its
    // way before the panes take the text, which costs the main thread a large input's install.
    if (changed) {
        // Tied to a changed text, unlike the version: setting the same text again leaves the
        // output current.
        ++m_runSubjectRevision;
        emit jsonInputChanged();
    }
    if (size != previousSize)
        emit jsonInputByteCountChanged();
}

// The pending reader must be asked first, because while it is set neither form is held and the
// conversion below would encode an empty text. Clearing it afterwards makes later calls return the
// cached bytes. The returned QByteArray shares its data with the cache, so no large copy is made.
QByteArray WindowModel::jsonInputUtf8() const {
    if (m_readPendingInput) {
        m_jsonInputUtf8 = m_readPendingInput();
        m_readPendingInput = nullptr;
        m_hasJsonInputUtf8 = true;
    }
    if (!m_hasJsonInputUtf8) {
        m_jsonInputUtf8 = m_jsonInput.toUtf8();
        m_hasJsonInputUtf8 = true;
    }
    return m_jsonInputUtf8;
}

// Hands out the pane's reader without calling or clearing it, so the input stays unread here.
// Otherwise the returned function owns a shared reference to the bytes and keeps giving this
// version after the input changes. If only text is held, the conversion happens now, on the
// calling thread.
std::function<QByteArray()> WindowModel::jsonInputReader() const {
    if (m_readPendingInput)
        return m_readPendingInput;
    return [utf8 = jsonInputUtf8()] { return utf8; };
}

qint64 WindowModel::jsonInputNewlineCount() const {
    if (!m_newlineCount) {
        m_newlineCount = countNewlines(jsonInputUtf8());
    }
    return *m_newlineCount;
}

// Adds one line for text after the last line feed: "a\nb" gives 1 + 1 = 2 and "a\n" gives 1 + 0 =
// 1. Empty input returns early because the sum would give 0 + 1.
qint64 WindowModel::jsonInputRawLineCount() const {
    if (m_jsonInputByteCount == 0)
        return 0;
    if (!m_endsWithLineFeed)
        m_endsWithLineFeed = jsonInputUtf8().endsWith('\n');
    return jsonInputNewlineCount() + (*m_endsWithLineFeed ? 0 : 1);
}

bool WindowModel::setFilterText(const QString& value) {
    if (value.size() > kLongestFilter) {
        emit filterTextRefused();
        return false;
    }
    // Reset before the signal, so that a slot reading storedFilterText() gets the new filter.
    // After a restore the field is empty, so setting an empty text again is no change and leaves
    // the kept filter in place.
    if (value != m_filterText)
        m_keptLongFilter.reset();
    assignRunSubject(m_filterText, value, &WindowModel::filterTextChanged);
    return true;
}

QString WindowModel::keptLongFilterNotice() const {
    if (!m_keptLongFilter)
        return QString();
    const QLocale english(QLocale::English);
    return QStringLiteral("Not shown: the stored filter has %1 characters (at most %2 here). It is kept and "
                          "saved until a new filter replaces it.")
        .arg(english.toString(m_keptLongFilter->size()), english.toString(kLongestFilter));
}

// The English locale groups the digits the same way on every system: 16384 reads "16,384".
QString WindowModel::filterTooLongReason() {
    return QStringLiteral("a filter can be at most %1 characters long")
        .arg(QLocale(QLocale::English).toString(kLongestFilter));
}
// Marks the output current even when the text is the same, and forgets the line breaks, which
// belonged to the earlier run's text.
void WindowModel::setOutputText(const QString& value) {
    m_outputRevision = m_runSubjectRevision;
    m_outputLineBreaks.reset();
    assign(m_outputText, value, &WindowModel::outputTextChanged);
}
// Text "1" without known breaks is written as "1\n", and with known empty breaks as "1". Empty
// text gives an empty file only while the breaks are unknown; known breaks are written even after
// no text.
QString WindowModel::outputFileText() const {
    if (m_outputText.isEmpty() && !m_outputLineBreaks)
        return {};
    return m_outputText + m_outputLineBreaks.value_or(QStringLiteral("\n"));
}
void WindowModel::setIsError(bool value) {
    assign(m_isError, value, &WindowModel::isErrorChanged);
}
void WindowModel::setOutput(const QString& text, bool isError) {
    setRunOutput(text, isError, m_runSubjectRevision);
}
// Both fields are stored before either signal, which two assign() calls would not do. The revision
// is the one the run started from: if it began at 7 and an edit has since made it 8, the outcome
// is shown but isOutputCurrent() is false.
void WindowModel::setRunOutput(const QString& text, bool isError, quint64 subjectRevision,
                               std::optional<QString> lineBreaksAfter) {
    m_outputRevision = subjectRevision;
    // An error keeps no breaks, so outputFileText() ends it with a single line feed.
    m_outputLineBreaks = isError ? std::nullopt : std::move(lineBreaksAfter);
    const bool textChanged = m_outputText != text;
    const bool errorChanged = m_isError != isError;
    m_outputText = text;
    m_isError = isError;
    if (textChanged)
        emit outputTextChanged();
    if (errorChanged)
        emit isErrorChanged();
}
void WindowModel::setIsCompact(bool value) {
    assignRunSubject(m_isCompact, value, &WindowModel::isCompactChanged);
}
void WindowModel::setIsRaw(bool value) {
    assignRunSubject(m_isRaw, value, &WindowModel::isRawChanged);
}
void WindowModel::setSortKeys(bool value) {
    assignRunSubject(m_sortKeys, value, &WindowModel::sortKeysChanged);
}
void WindowModel::setIndent(const IndentStyle& value) {
    assignRunSubject(m_indent, value, &WindowModel::indentChanged);
}
void WindowModel::setInputMode(InputMode value) {
    assignRunSubject(m_inputMode, value, &WindowModel::inputModeChanged);
}
void WindowModel::setVariables(const QList<JQVariable>& value) {
    // The values of the variables as they were are never bound again.
    if (value != m_variables)
        m_argumentCache->invalidate();
    assignRunSubject(m_variables, value, &WindowModel::variablesChanged);
}
void WindowModel::setShowsDebugPane(bool value) {
    assign(m_showsDebugPane, value, &WindowModel::showsDebugPaneChanged);
}
void WindowModel::setDebugStages(const QList<DebugStage>& value) {
    m_debugStages = value;
    emit debugStagesChanged();
}
void WindowModel::setJsonValidity(const JSONValidity& value) {
    assign(m_jsonValidity, value, &WindowModel::jsonValidityChanged);
}
void WindowModel::setPathIndex(const QStringList& value,
                               std::shared_ptr<const QList<SchemaNode>> schemaTree) {
    if (m_pathIndex == value)
        return;
    m_pathIndex = value;
    // Replaced together with the index, by null too, so that a tree built for the previous index
    // does not stay beside the new one.
    m_schemaTree = std::move(schemaTree);
    emit pathIndexChanged();
}
void WindowModel::setHistory(const QStringList& value) {
    assign(m_history, value, &WindowModel::historyChanged);
}
void WindowModel::setHugeFileOverride(bool value) {
    assign(m_hugeFileOverride, value, &WindowModel::hugeFileOverrideChanged);
}
void WindowModel::setAbandonedRunBurning(bool value) {
    assign(m_abandonedRunBurning, value, &WindowModel::abandonedRunBurningChanged);
}

std::optional<QRectF> WindowModel::windowFrame() const {
    return m_frameSource ? m_frameSource() : std::nullopt;
}

void WindowModel::setInputTextView(QObject* view, InputReplacer replacer) {
    m_inputTextView = view;
    m_inputReplacer = std::move(replacer);
}

void WindowModel::setProjectDirty(bool dirty) {
    assign(m_isProjectDirty, dirty, &WindowModel::projectDirtyChanged);
}

// With a limit of 2 and the history ".a", ".b", adding " .b " gives ".b", ".a", and adding ".c"
// then gives ".c", ".b". Adding the entry that is already first leaves the list equal, so no
// signal fires. A limit of 0 empties the history.
void WindowModel::addToHistory(const QString& filter, int limit) {
    const QString trimmed = filter.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String("."))
        return;
    QStringList history = m_history;
    history.removeAll(trimmed);
    history.prepend(trimmed);
    const qsizetype keep = std::max(limit, 0);
    if (history.size() > keep)
        history.resize(keep);
    setHistory(history);
}

void WindowModel::loadFile(const QUrl& url) {
    const QString path = url.toLocalFile();
    // Numbered on the main thread when the load starts: if load 5 begins while load 4 is being
    // read, the text of 4 arrives with a number that no longer matches and is dropped.
    const quint64 load = ++m_loadGeneration;
    setOutput(QString(), false);
    emit loadStarted(readableFileName(path));
    // A model closed while the file is read drops the result.
    const MainThreadReturn<WindowModel> back(this);
    // The pool thread works on captured copies and the static reader and does not touch the model;
    // its fields are used only in the function delivered back.
    ThreadPools::utilityPool().start([back, url, path, load] {
        InputFileRead read = readInputFile(path);
        back.deliver([url, read = std::move(read), load](WindowModel& model) {
            // A later load has replaced this one (or will): its text must not land over the newer.
            if (!read.file.error && load != model.m_loadGeneration)
                return;
            model.finishLoad(url, read);
        });
    });
}

WindowModel::InputFileRead WindowModel::readInputFile(const QString& path) {
    // The bytes are the input's own form (the panes and the runs take UTF-8): a text of it is
    // decoded only for whoever asks for one.
    return InputFileRead{readTextFile(path, inputFileLimit())};
}

// Raising the generation makes reads still under way stale, so their text cannot replace this file
// when they end later.
void WindowModel::takeInputFile(const QUrl& url, const InputFileRead& read) {
    ++m_loadGeneration;
    finishLoad(url, read);
}

// A failed read returns before anything is touched, so the input, output and document URL stay as
// they are and only the outcome is reported.
void WindowModel::finishLoad(const QUrl& url, const InputFileRead& read) {
    const QString name = readableFileName(url.toLocalFile());
    if (read.file.error) {
        emit loadFinished(LoadOutcome::failed(name, *read.file.error));
        return;
    }
    // Cleared before the input is set: this empty output gets the revision of the old input, and a
    // changed input then raises it, so the emptiness does not pass for the new file's result.
    setOutput(QString(), false);
    {
        // The flag is up only inside this block, so slots called directly by the input's signals
        // see isLandingFile() as true. The rollback restores it at the closing brace, before the
        // document URL changes.
        const QScopedValueRollback landing(m_landingFile, true);
        setJsonInputUtf8(read.file.utf8);
    }
    // The window stands for the file only once it holds the file's text.
    setDocumentURL(url);
    updateWindowTitle();
    emit loadFinished(LoadOutcome::loaded(name));
}

// The process id and the window's id keep the names of several windows and processes apart. The
// initializer of m_inputTempFile calls this during construction, so m_id must stay declared before
// that member.
QString WindowModel::inputTempFileName() const {
    return QStringLiteral("kestrum-%1-%2.json")
        .arg(QCoreApplication::applicationPid())
        .arg(m_id.toString(QUuid::WithoutBraces).toUpper());
}

// Uses no changing member: the pointer is const from construction on, and the caller brings the
// bytes and their version. Taking these from the model here would tie the call to the main thread.
std::optional<QString> WindowModel::inputTempFile(const QByteArray& utf8, quint64 version) {
    return m_inputTempFile->write(utf8, version);
}

void WindowModel::discardRunResources() {
    m_inputTempFile->discard();
    m_documentCache->release();
    m_argumentCache->release();
}

// The running flag falls and runCancelled is emitted even when no handle is held, because a run
// may have been started whose handle has not arrived yet.
void WindowModel::cancelRun() {
    if (m_runningHandle) {
        m_runningHandle->cancel();
        // Called while the handle is still held; for an in-process run the watcher takes its own
        // shared reference, which keeps the handle alive after the reset below.
        watchAbandonedRun(m_runningHandle);
    }
    m_runningHandle.reset();
    setIsRunning(false);
    emit runCancelled();
}

void WindowModel::watchAbandonedRun(const std::shared_ptr<JQRunHandle>& handle) {
    auto inProcess = std::dynamic_pointer_cast<LibJQRunHandle>(handle);
    if (!inProcess)
        return; // a subprocess is terminated at once
    // One run is watched at a time. A later cancelled one takes the place of an earlier one, whose
    // scheduled check then finds another handle here and stops.
    m_watchedAbandonedHandle = inProcess;
    m_scheduler->schedule(kAbandonedFirstCheckMs, [this, inProcess] { checkAbandonedRun(inProcess); });
}

// Looks come 2,000 ms after the cancel and then every 3,000 ms. A run that ends at 4,000 ms is
// therefore flagged from 2,000 to 5,000 ms, and one that ends before the first look does not raise
// the flag.
void WindowModel::checkAbandonedRun(const std::shared_ptr<LibJQRunHandle>& handle) {
    if (m_watchedAbandonedHandle != handle)
        return;
    if (handle->isFinished()) {
        setAbandonedRunBurning(false);
        m_watchedAbandonedHandle.reset();
        return;
    }
    setAbandonedRunBurning(true);
    m_scheduler->schedule(kAbandonedRepeatCheckMs, [this, handle] { checkAbandonedRun(handle); });
}

QString WindowModel::representedFilePath() const {
    // The project wins when both are set. A URL that is not a local file gives an empty path.
    const std::optional<QUrl>& represented = m_projectURL ? m_projectURL : m_documentURL;
    return represented ? represented->toLocalFile() : QString();
}

// Worked out at each call from the current locations and not stored, so there is no cached title
// to keep in step.
QString WindowModel::windowTitle() const {
    const bool represents = m_projectURL || m_documentURL;
    return represents ? readableFileName(representedFilePath()) : kUntitledTitle;
}

// Needed because setProjectURL() emits nothing: without this call the window would go on showing
// the previous title and file.
void WindowModel::updateWindowTitle() {
    emit windowTitleChanged();
}

void WindowModel::markProjectDirty() {
    // Counted without a project too: a Save As under way binds the window to one.
    ++m_projectEditCount;
    // Further edits of a project that is already dirty raise only the count, which is how a save
    // under way can tell that an edit came after it took the state.
    if (!m_projectURL || m_isProjectDirty)
        return;
    setProjectDirty(true);
}

void WindowModel::replaceInput(const QString& text, const QString& actionName) {
    // Both are checked because the view pointer turns null when the pane is destroyed while the
    // replacer stays stored; the replacer is then not called for a pane that is gone.
    if (m_inputTextView && m_inputReplacer) {
        m_inputReplacer(text, actionName);
        return;
    }
    setJsonInput(text);
}
