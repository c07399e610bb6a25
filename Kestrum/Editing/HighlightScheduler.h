#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// The style of every byte of a UTF-8 text: 0 for plain text, else a HighlightRole value; on a
// line longer than kLongLineBytes, every other character of a run of one role has that role's
// twin style (see alternateLongLineStyles).
QByteArray highlightStyles(QByteArrayView utf8, const std::atomic<bool>* cancelled = nullptr);

// What an edited pane shows before a new pass is installed: the styles last applied, for the
// text before the edits, and the byte range [editedFrom, editedTo) of the edited text that the
// edits touched. Outside that range the pane still holds the applied styles, moved by the
// edits; an empty `styles` means they are unknown.
struct StyleBaseline {
    QByteArray styles;
    qsizetype editedFrom = 0;
    qsizetype editedTo = 0;
};

// The range [first, second) of `styles` (for the edited text) that differs from what a pane
// with `baseline` shows: the edited range widened to the first and last differing style.
std::pair<qsizetype, qsizetype> changedStyleRange(const StyleBaseline& baseline, QByteArrayView styles);

// A finished pass, or the plain form of a text.
struct HighlightResult {
    QByteArray utf8;
    QByteArray styles; // one per byte; empty: the plain form
    // For a pass over a pane's own text: the pane's document generation the request was made
    // at, and the range whose styles differ from the baseline given with it.
    std::optional<quint64> documentGeneration;
    qsizetype changedFrom = 0;
    qsizetype changedTo = 0;
};

// Highlights the texts of one pane off the main thread and hands the results back on it.
// At most one pass runs at a time: a newer request cancels the running pass and replaces a
// pending one, so fast typing on a large text never queues a pass per keystroke. Only the
// latest request is ever installed.
class HighlightScheduler : public QObject {
    Q_OBJECT
public:
    // Installs a result in the pane.
    using Install = std::function<void(const HighlightResult& result)>;
    // Runs `work` off the main thread.
    using BackgroundRunner = std::function<void(std::function<void()> work)>;
    // Calls `call` on the main thread after `ms` milliseconds, unless `context` is gone.
    using DelayedCaller = std::function<void(int ms, QObject* context, std::function<void()> call)>;

    // How long a pane may go on showing its old content before the plain form of a new text
    // is installed.
    static constexpr int kPlainFallbackMs = 150;

    explicit HighlightScheduler(Install install, QObject* parent = nullptr);
    ~HighlightScheduler() override;

    // Highlights `text` (or `utf8`, when not null, which must be the same text as UTF-8) and
    // installs the result; with `plainFallback`, the plain form is installed first when the
    // pass has not finished within kPlainFallbackMs (for a text given only as UTF-16, once the
    // pass has converted it: the main thread never converts a large output itself).
    void scheduleHighlight(const QString& text, const QByteArray& utf8, bool plainFallback);
    // Highlights the text a pane already shows (document generation `documentGeneration`) and
    // finds, in the background, the range whose styles differ from `baseline`.
    void scheduleRestyle(const QByteArray& utf8, quint64 documentGeneration, StyleBaseline baseline);
    // The same for a text that `read` gives on the pass's own thread (any thread may call it),
    // so that a large pane text is never copied on the main thread for a pass.
    void scheduleRestyle(std::function<QByteArray()> read, quint64 documentGeneration,
                         StyleBaseline baseline);
    // Drops every pending result; the pane shows something else now.
    void cancel();
    // Whether a pass is running or waiting.
    bool isBusy() const { return m_running != nullptr; }

    // For tests: where passes run and how delays are measured.
    void setBackgroundRunner(BackgroundRunner runner) { m_runInBackground = std::move(runner); }
    void setDelayedCaller(DelayedCaller caller) { m_callLater = std::move(caller); }

private:
    struct Request {
        quint64 generation = 0;
        QString text;
        QByteArray utf8;
        std::function<QByteArray()> read;
        std::optional<quint64> documentGeneration;
        StyleBaseline baseline;
    };
    struct Pass {
        std::atomic<bool> cancelled{false};
    };

    void schedule(Request request);
    void start(Request request);
    void finished(quint64 generation, HighlightResult result, bool complete);
    void converted(quint64 generation, const QByteArray& utf8);
    void fallBackToPlain(quint64 generation);

    Install m_install;
    BackgroundRunner m_runInBackground;
    DelayedCaller m_callLater;
    quint64 m_generation = 0;
    quint64 m_installedGeneration = 0; // the latest generation that put text in the pane
    quint64 m_fallbackDue = 0;         // a generation to show plain as soon as it is converted
    bool m_awaitingConversion = false; // the latest text came as UTF-16 and is not converted yet
    QByteArray m_latestUtf8;
    std::shared_ptr<Pass> m_running;
    std::optional<Request> m_pending;
};
