#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

// The style of every byte of a UTF-8 text: 0 for plain text, else a HighlightRole value.
QByteArray highlightStyles(QByteArrayView utf8, const std::atomic<bool>* cancelled = nullptr);

// Highlights the texts of one pane off the main thread and hands the results back on it.
// At most one pass runs at a time: a newer request cancels the running pass and replaces a
// pending one, so fast typing on a large text never queues a pass per keystroke. Only the
// latest request is ever installed.
class HighlightScheduler : public QObject {
    Q_OBJECT
public:
    // Installs `utf8` in the pane; `styles` holds one style per byte, or is empty for the plain form.
    using Install = std::function<void(const QByteArray& utf8, const QByteArray& styles)>;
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
    // pass has not finished within kPlainFallbackMs.
    void scheduleHighlight(const QString& text, const QByteArray& utf8, bool plainFallback);
    // Drops every pending result; the pane shows something else now.
    void cancel();
    // Whether a pass is running or waiting.
    bool isBusy() const { return m_running != nullptr; }

    // For tests: where passes run and how delays are measured.
    void setBackgroundRunner(BackgroundRunner runner) { m_runInBackground = std::move(runner); }
    void setDelayedCaller(DelayedCaller caller) { m_callLater = std::move(caller); }

    // The pool that runs every pane's highlight passes.
    static QThreadPool& pool();

private:
    struct Request {
        quint64 generation = 0;
        QString text;
        QByteArray utf8;
    };
    struct Pass {
        std::atomic<bool> cancelled{false};
    };

    void start(Request request);
    void finished(quint64 generation, const QByteArray& utf8, const QByteArray& styles, bool complete);
    void fallBackToPlain(quint64 generation);

    Install m_install;
    BackgroundRunner m_runInBackground;
    DelayedCaller m_callLater;
    quint64 m_generation = 0;
    quint64 m_installedGeneration = 0; // the latest generation that put text in the pane
    QString m_latestText;
    QByteArray m_latestUtf8;
    std::shared_ptr<Pass> m_running;
    std::optional<Request> m_pending;
};
