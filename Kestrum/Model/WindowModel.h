#pragma once

#include "Cinder/IndentStyle.h"
#include "Cinder/InputMode.h"
#include "Cinder/JQOptions.h"
#include "Cinder/JQRunHandle.h"
#include "Cinder/JQVariable.h"
#include "Cinder/LibJQArgumentCache.h"
#include "Cinder/LibJQDocumentCache.h"
#include "Groundwork/DelayScheduler.h"
#include "Kestrum/Model/InputTempFile.h"
#include "Kestrum/Model/PipelineStage.h"
#include "Kestrum/Model/TextFile.h"
#include "Kestrum/Model/WindowState.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class LibJQRunHandle;
// A node of the schema tree (made by the editing layer); the model only keeps the tree.
struct SchemaNode;

// One debugger stage with its result.
struct DebugStage {
    PipelineStage stage;
    StageResult result;

    bool operator==(const DebugStage&) const = default;
};

// The model of one document window: input, filter, output, options, run state, history,
// validity, debugger stages and project state. Change signals fire only on a real change
// (except debugStagesChanged, which fires on every assignment). Main thread only, except
// inputTempFile().
class WindowModel : public QObject {
    Q_OBJECT

public:
    // Replaces the whole input in the input pane as one undoable edit named `actionName`;
    // returns false when the pane refuses the change.
    using InputReplacer = std::function<bool(const QString& text, const QString& actionName)>;

    explicit WindowModel(const std::optional<WindowState>& state = std::nullopt, QObject* parent = nullptr);
    ~WindowModel() override;

    static QString sampleDocument();

    const QUuid& id() const { return m_id; }

    bool isRunning() const { return m_isRunning; }
    void setIsRunning(bool value);

    // The input as text, decoded at most once per input version when it was set as UTF-8.
    const QString& jsonInput() const;
    // Every assignment is an edit: the version rises and the document cache empties even
    // when the text is unchanged; only a changed text signals jsonInputChanged.
    void setJsonInput(const QString& text);
    // The same from UTF-8 bytes (the input pane's own form), so that typing into a large input
    // never converts the whole text: the bytes are kept as they are and compared as bytes.
    void setJsonInputUtf8(const QByteArray& utf8);
    // The input pane's text changed: a keystroke hands over a reader of the pane's bytes, not
    // the bytes, so typing never copies the whole document. The bytes are read when someone
    // first asks for them (a run, a save), once per version. `read` may be called on any thread
    // and more than once, and gives the same bytes every time. Every such edit counts as a change.
    void setJsonInputFromPane(qint64 byteCount, std::function<QByteArray()> read,
                              std::optional<qint64> newlineCount = std::nullopt,
                              std::optional<bool> endsWithLineFeed = std::nullopt);
    // Whether the input is still the one last handed over by the pane, not yet read here.
    bool isJsonInputUnread() const { return bool(m_readPendingInput); }
    // Whether the input's text is here: jsonInput() then neither reads nor decodes.
    bool isJsonInputDecoded() const { return m_hasJsonInputText; }
    // Whether the input is the one last handed over by the pane, read here or not.
    bool isJsonInputFromPane() const { return m_inputFromPane; }
    // The current input's UTF-8 bytes for another thread to read: the bytes themselves when
    // they are here, else the pane's reader, so that a run takes its copy of a large input off
    // the main thread. Any thread may call the function it returns.
    std::function<QByteArray()> jsonInputReader() const;
    // The number of line feeds in the input; the pane tells it with its text, else it is
    // counted once per version.
    qint64 jsonInputNewlineCount() const;
    // The number of lines jq's raw reading makes of the input: text after the last line feed is
    // a line, an empty end is none. The pane tells the end with its text, else it is read.
    qint64 jsonInputRawLineCount() const;
    // The input as UTF-8, converted at most once per input version and shared by the runs,
    // the temporary file, the input pane and anyone else who needs the bytes.
    QByteArray jsonInputUtf8() const;
    qint64 jsonInputByteCount() const { return m_jsonInputByteCount; }
    quint64 jsonInputVersion() const { return m_jsonInputVersion; }
    const std::shared_ptr<LibJQDocumentCache>& libjqDocumentCache() const { return m_documentCache; }
    // The values the in-process runs bind to the variables, held once for the window.
    const std::shared_ptr<LibJQArgumentCache>& libjqArgumentCache() const { return m_argumentCache; }

    const QString& filterText() const { return m_filterText; }
    // Refuses a text longer than kLongestFilter: returns false and emits filterTextRefused, and
    // the filter stays as it was.
    bool setFilterText(const QString& value);
    // The longest filter a window takes, in UTF-16 code units. The filter field lays its whole
    // text out again at every change and every blink of its caret, so a much longer text would
    // keep the window busy for as long as it is shown; a longer text is refused on every road.
    static constexpr qsizetype kLongestFilter = 16'384;
    // Why a longer text is refused, to follow "Filter not changed: " and the like.
    static QString filterTooLongReason();
    // A stored filter longer than kLongestFilter (a project or session window saved with it):
    // the window opens with an empty filter and keeps this one as it was stored, and every save
    // writes it back, until the user sets a filter of their own (filterTextChanged tells it).
    const std::optional<QString>& keptLongFilter() const { return m_keptLongFilter; }
    // What a save stores as the filter: the kept long filter while there is one.
    const QString& storedFilterText() const { return m_keptLongFilter ? *m_keptLongFilter : m_filterText; }
    // Why the filter field does not show the kept long filter; empty without one.
    QString keptLongFilterNotice() const;
    const QString& outputText() const { return m_outputText; }
    void setOutputText(const QString& value);
    // What jq writes to a file for this output, which the text shows without its last line
    // feed: the text followed by the line breaks the run said jq wrote after it, or by one
    // line feed (as jq ends an error message, or an output whose run did not say).
    QString outputFileText() const;
    bool isError() const { return m_isError; }
    void setIsError(bool value);
    // Both at once: whoever follows either change sees the new text with its own error flag
    // (an error text is shown wrapped, and wrapping a large output in the pane takes seconds).
    // The output then counts as what the filter gives now.
    void setOutput(const QString& text, bool isError);
    // The same for the outcome of a run that took what it runs on at `subjectRevision`.
    // `lineBreaksAfter`: what jq wrote after `text`, when the run knows it.
    void setRunOutput(const QString& text, bool isError, quint64 subjectRevision,
                      std::optional<QString> lineBreaksAfter = std::nullopt);
    // Rises at every change of what a run's outcome depends on: the input's text, the filter,
    // the options and the variables.
    quint64 runSubjectRevision() const { return m_runSubjectRevision; }
    // Whether the output is the finished outcome of the filter on the input with the options
    // and variables as they are now (a stored output is taken to be). Not so while a change
    // waits for its run, while that run goes, or after it was stopped.
    bool isOutputCurrent() const { return m_outputRevision == m_runSubjectRevision; }
    bool isCompact() const { return m_isCompact; }
    void setIsCompact(bool value);
    bool isRaw() const { return m_isRaw; }
    void setIsRaw(bool value);
    bool sortKeys() const { return m_sortKeys; }
    void setSortKeys(bool value);
    const IndentStyle& indent() const { return m_indent; }
    void setIndent(const IndentStyle& value);
    InputMode inputMode() const { return m_inputMode; }
    void setInputMode(InputMode value);
    const QList<JQVariable>& variables() const { return m_variables; }
    void setVariables(const QList<JQVariable>& value);
    // The six options of a run, as they stand now.
    JQOptions jqOptions() const {
        return JQOptions{m_isCompact, m_isRaw, m_sortKeys, m_indent, m_inputMode, m_variables};
    }
    bool showsDebugPane() const { return m_showsDebugPane; }
    void setShowsDebugPane(bool value);
    const QList<DebugStage>& debugStages() const { return m_debugStages; }
    void setDebugStages(const QList<DebugStage>& value);
    const JSONValidity& jsonValidity() const { return m_jsonValidity; }
    void setJsonValidity(const JSONValidity& value);
    const QStringList& pathIndex() const { return m_pathIndex; }
    // The schema tree of the path index when it was built with the index (off the main thread,
    // by the validity check); none when the index was set without one.
    const std::shared_ptr<const QList<SchemaNode>>& schemaTree() const { return m_schemaTree; }
    void setPathIndex(const QStringList& value, std::shared_ptr<const QList<SchemaNode>> schemaTree = {});
    const QStringList& history() const { return m_history; }
    void setHistory(const QStringList& value);
    bool hugeFileOverride() const { return m_hugeFileOverride; }
    void setHugeFileOverride(bool value);
    bool abandonedRunBurning() const { return m_abandonedRunBurning; }

    const std::shared_ptr<JQRunHandle>& runningHandle() const { return m_runningHandle; }
    void setRunningHandle(std::shared_ptr<JQRunHandle> handle) { m_runningHandle = std::move(handle); }

    double splitFraction() const { return m_splitFraction; }
    void setSplitFraction(double value) { m_splitFraction = value; }
    // The frame of the window that shows this model, as that window reports it (nothing
    // without a window, or once it is gone).
    using FrameSource = std::function<std::optional<QRectF>()>;
    std::optional<QRectF> windowFrame() const;
    void setWindowFrameSource(FrameSource source) { m_frameSource = std::move(source); }
    // The input pane registers itself (held weakly) with the function that edits its text.
    void setInputTextView(QObject* view, InputReplacer replacer);
    QObject* inputTextView() const { return m_inputTextView; }

    const std::optional<QUrl>& documentURL() const { return m_documentURL; }
    void setDocumentURL(const std::optional<QUrl>& url);
    const std::optional<QUrl>& projectURL() const { return m_projectURL; }
    void setProjectURL(const std::optional<QUrl>& url) { m_projectURL = url; }
    const std::optional<QByteArray>& projectBookmark() const { return m_projectBookmark; }
    void setProjectBookmark(const std::optional<QByteArray>& data) { m_projectBookmark = data; }
    // The digest of the project's document as this window last read or wrote it (nothing when
    // not known): what the session's copy of the window was made from.
    const std::optional<QString>& projectDocumentDigest() const { return m_projectDocumentDigest; }
    void setProjectDocumentDigest(const std::optional<QString>& digest) { m_projectDocumentDigest = digest; }
    // The size of the input the session could not keep when this window came back without it
    // (its input is empty), until the input changes: every save records it again, and the
    // output says why the input is empty and how to get it back.
    const std::optional<qint64>& droppedInputByteCount() const { return m_droppedInputByteCount; }
    // That explanation, or nothing when the input came back.
    QString droppedInputNotice() const;
    // The file of the data folder that held this window's input when the session brought it back
    // (too large for the session file), until the input changes: the session names it again
    // rather than write the same text anew.
    const std::optional<WindowState::KeptInput>& keptInput() const { return m_keptInput; }
    bool isProjectDirty() const { return m_isProjectDirty; }
    // How many edits markProjectDirty has seen: a save that ends keeps the window edited when an
    // edit came after it took the window's state.
    quint64 projectEditCount() const { return m_projectEditCount; }
    // The window shows the flag as its edited mark.
    void setProjectDirty(bool dirty);

    // The window's title: the project's or else the document's file name, or "Kestrum".
    QString windowTitle() const;
    // The file the window stands for (the project, else the document); empty for none.
    QString representedFilePath() const;

    // Puts the trimmed filter first (duplicates removed) and keeps at most `limit` entries;
    // an empty filter or "." changes nothing, a negative limit counts as 0.
    void addToHistory(const QString& filter, int limit);
    // The road into an open window's input from a file (one dropped on the window): clears the
    // output, reads the file in the background with the one file reader, then it becomes the
    // input (output and error flag cleared) and the window's document (`loaded`), or the input
    // stays and `failed` is reported, also for bytes that are not UTF-8; the window's status bar
    // tells which, from "Loading …" on. Of overlapping loads the one started last wins: an
    // earlier one that ends later changes nothing and reports nothing (a failure is reported
    // whenever it comes).
    void loadFile(const QUrl& url);
    // A file read for a window's input, as loadFile reads it: its bytes and their text, or why
    // it could not be read. Any thread.
    struct InputFileRead {
        TextFileRead file;
    };
    static InputFileRead readInputFile(const QString& path);
    // What loadFile does once its read has ended, for a file read before the window opened
    // (a window opens only for a file that could be read): the read becomes the input and the
    // window's document, or its failure is reported; loads started before are superseded.
    void takeInputFile(const QUrl& url, const InputFileRead& read);
    // Whether the input changing now is a file's text landing (loadFile, takeInputFile): one
    // change, after which no key is worth waiting for.
    bool isLandingFile() const { return m_landingFile; }
    // The window's temporary input file holding `utf8` of input `version`, written only when
    // the file does not hold that version yet. Any thread. Returns nothing when the write
    // fails, or when a newer version than `version` was already written (a superseded run must
    // not put old text under the newer runs).
    std::optional<QString> inputTempFile(const QByteArray& utf8, quint64 version);
    // The file name the temporary input file has (fixed for the model's life).
    QString inputTempFileName() const;
    // The same file as a shared object, for runs that may outlive this model.
    const std::shared_ptr<InputTempFile>& inputTempFileSlot() const { return m_inputTempFile; }
    void discardRunResources();
    void cancelRun();
    // Tells the window to show the title and file of the current locations (after a change of
    // the document or project location).
    void updateWindowTitle();
    void markProjectDirty();
    // Replaces the whole input through the input pane (one undo step named `actionName`), or
    // directly when there is no pane.
    void replaceInput(const QString& text, const QString& actionName);

    // Milliseconds before the first look at a cancelled in-process run, and between later looks.
    static constexpr int kAbandonedFirstCheckMs = 2000;
    static constexpr int kAbandonedRepeatCheckMs = 3000;
    // Test seam: the clock of those looks.
    void setScheduler(DelayScheduler* scheduler) { m_scheduler = scheduler; }

signals:
    void isRunningChanged();
    void jsonInputChanged();
    void filterTextChanged();
    // A text was refused as the filter (see setFilterText).
    void filterTextRefused();
    void outputTextChanged();
    void isErrorChanged();
    void isCompactChanged();
    void isRawChanged();
    void sortKeysChanged();
    void indentChanged();
    void inputModeChanged();
    void variablesChanged();
    void showsDebugPaneChanged();
    void debugStagesChanged();
    // A load has started (it has already cleared the output).
    void loadStarted(const QString& fileName);
    // What became of a load (the one outcome of loadFile or takeInputFile).
    void loadFinished(const LoadOutcome& outcome);
    void jsonValidityChanged();
    void pathIndexChanged();
    void historyChanged();
    void jsonInputByteCountChanged();
    void hugeFileOverrideChanged();
    void abandonedRunBurningChanged();
    void documentURLChanged();
    // After every cancelRun(), so the run road can stop a run whose handle has not arrived yet.
    void runCancelled();
    // The window shows windowTitle() and representedFilePath() anew.
    void windowTitleChanged();
    void projectDirtyChanged();

private:
    template <typename T> void assign(T& field, const T& value, void (WindowModel::*changed)());
    // A load's end: the read lands, or its failure is reported.
    void finishLoad(const QUrl& url, const InputFileRead& read);
    // The same for a field a run's outcome depends on.
    template <typename T> void assignRunSubject(T& field, const T& value, void (WindowModel::*changed)());
    // Either form may be missing (not yet built); at least one is given.
    void assignInput(std::optional<QString> text, std::optional<QByteArray> utf8, bool changed);
    void inputReplaced(qint64 size, bool changed);
    void setAbandonedRunBurning(bool value);
    void watchAbandonedRun(const std::shared_ptr<JQRunHandle>& handle);
    void checkAbandonedRun(const std::shared_ptr<LibJQRunHandle>& handle);

    const QUuid m_id = QUuid::createUuid();
    bool m_isRunning = false;
    // The input of the current version in two forms; whichever was not given is made on demand.
    mutable QString m_jsonInput;
    mutable bool m_hasJsonInputText = true;
    mutable QByteArray m_jsonInputUtf8;
    mutable bool m_hasJsonInputUtf8 = false;
    // Set while the input is the pane's text that nobody has read yet.
    mutable std::function<QByteArray()> m_readPendingInput;
    bool m_inputFromPane = false;
    // The input's line feeds, when known for this version.
    mutable std::optional<qint64> m_newlineCount;
    mutable std::optional<bool> m_endsWithLineFeed;
    const std::shared_ptr<LibJQDocumentCache> m_documentCache = std::make_shared<LibJQDocumentCache>();
    const std::shared_ptr<LibJQArgumentCache> m_argumentCache = std::make_shared<LibJQArgumentCache>();
    QString m_filterText = QStringLiteral(".");
    std::optional<QString> m_keptLongFilter;
    QString m_outputText;
    std::optional<QString> m_outputLineBreaks;
    bool m_isError = false;
    bool m_isCompact = false;
    bool m_isRaw = false;
    bool m_sortKeys = false;
    IndentStyle m_indent = IndentStyle::spaces(2);
    InputMode m_inputMode = InputMode::json;
    QList<JQVariable> m_variables;
    bool m_showsDebugPane = false;
    QList<DebugStage> m_debugStages;
    // Counts the loads started, so that only the last one lands.
    quint64 m_loadGeneration = 0;
    bool m_landingFile = false;
    JSONValidity m_jsonValidity;
    QStringList m_pathIndex;
    std::shared_ptr<const QList<SchemaNode>> m_schemaTree;
    QStringList m_history;
    qint64 m_jsonInputByteCount = 0;
    bool m_hugeFileOverride = false;
    quint64 m_jsonInputVersion = 0;
    quint64 m_runSubjectRevision = 0;
    quint64 m_outputRevision = 0;

    const std::shared_ptr<InputTempFile> m_inputTempFile =
        std::make_shared<InputTempFile>(inputTempFileName());

    std::shared_ptr<JQRunHandle> m_runningHandle;
    QPointer<QObject> m_inputTextView;
    InputReplacer m_inputReplacer;
    double m_splitFraction = 0.5;
    FrameSource m_frameSource;
    std::optional<QUrl> m_documentURL;
    std::optional<QUrl> m_projectURL;
    std::optional<QByteArray> m_projectBookmark;
    std::optional<QString> m_projectDocumentDigest;
    std::optional<qint64> m_droppedInputByteCount;
    std::optional<WindowState::KeptInput> m_keptInput;
    bool m_isProjectDirty = false;
    quint64 m_projectEditCount = 0;
    bool m_abandonedRunBurning = false;
    std::shared_ptr<LibJQRunHandle> m_watchedAbandonedHandle;
    TimerDelayScheduler m_timerScheduler{this};
    DelayScheduler* m_scheduler = &m_timerScheduler;
};
