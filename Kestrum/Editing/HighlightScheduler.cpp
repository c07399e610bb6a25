#include "Kestrum/Editing/HighlightScheduler.h"

#include "Kestrum/Editing/JSONHighlighter.h"

#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <cstring>

QByteArray highlightStyles(QByteArrayView utf8, const std::atomic<bool>* cancelled) {
    QByteArray styles(utf8.size(), '\0');
    char* const out = styles.data();
    const bool complete = highlightJSON(
        utf8,
        [out](qsizetype offset, qsizetype length, HighlightRole role) {
            std::memset(out + offset, static_cast<int>(role), static_cast<size_t>(length));
        },
        cancelled);
    return complete ? styles : QByteArray();
}

QThreadPool& HighlightScheduler::pool() {
    static QThreadPool* const instance = [] {
        auto* pool = new QThreadPool;
        pool->setObjectName(QStringLiteral("highlighting"));
        pool->setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 2));
        return pool;
    }();
    return *instance;
}

HighlightScheduler::HighlightScheduler(Install install, QObject* parent)
    : QObject(parent), m_install(std::move(install)),
      m_runInBackground([](std::function<void()> work) { pool().start(std::move(work)); }),
      m_callLater([](int ms, QObject* context, std::function<void()> call) {
          QTimer::singleShot(ms, context, std::move(call));
      }) {}

HighlightScheduler::~HighlightScheduler() {
    if (m_running)
        m_running->cancelled = true;
}

void HighlightScheduler::scheduleHighlight(const QString& text, const QByteArray& utf8, bool plainFallback) {
    Request request{++m_generation, text, utf8};
    m_latestText = text;
    m_latestUtf8 = utf8;
    if (m_running) {
        m_running->cancelled = true;
        m_pending = std::move(request);
    } else {
        m_pending.reset();
        start(std::move(request));
    }
    if (plainFallback) {
        const quint64 generation = m_generation;
        m_callLater(kPlainFallbackMs, this, [this, generation] { fallBackToPlain(generation); });
    }
}

void HighlightScheduler::cancel() {
    ++m_generation;
    m_pending.reset();
    m_latestText.clear();
    m_latestUtf8.clear();
    if (m_running)
        m_running->cancelled = true;
}

void HighlightScheduler::start(Request request) {
    auto pass = std::make_shared<Pass>();
    m_running = pass;
    QPointer<HighlightScheduler> self(this);
    m_runInBackground([self, pass, request = std::move(request)] {
        const QByteArray utf8 = request.utf8.isNull() ? request.text.toUtf8() : request.utf8;
        const QByteArray styles = highlightStyles(utf8, &pass->cancelled);
        const bool complete = !styles.isNull() || utf8.isEmpty();
        QMetaObject::invokeMethod(
            self,
            [self, utf8, styles, complete, generation = request.generation] {
                if (self)
                    self->finished(generation, utf8, styles, complete);
            },
            Qt::QueuedConnection);
    });
}

void HighlightScheduler::finished(quint64 generation, const QByteArray& utf8, const QByteArray& styles,
                                  bool complete) {
    m_running.reset();
    if (complete && generation == m_generation) {
        m_installedGeneration = generation;
        m_latestText.clear();
        m_latestUtf8.clear();
        m_install(utf8, styles.isNull() ? QByteArray(utf8.size(), '\0') : styles);
    }
    if (m_pending) {
        Request next = std::move(*m_pending);
        m_pending.reset();
        start(std::move(next));
    }
}

void HighlightScheduler::fallBackToPlain(quint64 generation) {
    if (generation != m_generation || m_installedGeneration == generation)
        return;
    m_installedGeneration = generation;
    const QByteArray utf8 = m_latestUtf8.isNull() ? m_latestText.toUtf8() : m_latestUtf8;
    m_install(utf8, QByteArray());
}
