/*
 * Computes a style for every byte of a JSON text on a background pool and installs the outcome
 * through a callback on the main thread. A request gets a new generation and goes through
 * schedule() to start(), whose background work reports back to converted() and finished(). Those
 * two and the fallback timer compare generations, so whatever belongs to a superseded request is
 * dropped. The background work touches none of the scheduler's fields; it shares only the pass's
 * cancel flag.
 */
#include "Kestrum/Editing/HighlightScheduler.h"

#include "Groundwork/MainThreadReturn.h"
#include "Kestrum/Editing/PaneStyle.h"
#include "Kestrum/Language/JSONHighlighter.h"
#include "Kestrum/Platform/ThreadPools.h"

#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <tuple>

QByteArray highlightStyles(QByteArrayView utf8, const std::atomic<bool>* cancelled) {
    QByteArray styles(utf8.size(), '\0');
    char* const out = styles.data();
    const bool complete = highlightJSON(
        utf8,
        [out](qsizetype offset, qsizetype length, HighlightRole role) {
            std::memset(out + offset, static_cast<int>(role), static_cast<size_t>(length));
        },
        cancelled);
    // Null tells start() that the run was cut short, so half-made styles are never returned.
    if (!complete)
        return QByteArray();
    alternateLongLineStyles(utf8, out);
    return styles;
}

std::pair<qsizetype, qsizetype> changedStyleRange(const StyleBaseline& baseline, QByteArrayView styles) {
    const QByteArrayView applied = baseline.styles;
    const qsizetype size = styles.size();
    const qsizetype editedTo = std::clamp(baseline.editedTo, qsizetype(0), size);
    const qsizetype editedFrom = std::clamp(baseline.editedFrom, qsizetype(0), editedTo);
    // The edits moved the applied styles behind the edited range by the change in length.
    const qsizetype shift = size - applied.size();
    // Without a usable baseline the whole text counts as changed. These checks also keep both
    // comparisons below inside the applied styles.
    if (applied.isEmpty() || editedFrom > applied.size() || editedTo - shift < editedFrom)
        return {0, size};
    // Inserting 2 bytes at 4 into 10 gives size 12, edited range [4, 6) and shift 2. The first 4
    // styles are compared from the front and the last 6 from the back: if all match the result is
    // {4, 6}, and if only style 9 differs it is {4, 10}.
    const auto front = std::mismatch(styles.begin(), styles.begin() + editedFrom, applied.begin());
    const auto back = std::mismatch(styles.rbegin(), styles.rend() - editedTo, applied.rbegin());
    return {front.first - styles.begin(), back.first.base() - styles.begin()};
}

HighlightScheduler::HighlightScheduler(Install install, QObject* parent)
    : QObject(parent), m_install(std::move(install)), m_runInBackground([](std::function<void()> work) {
          ThreadPools::highlightPool().start(std::move(work));
      }),
      m_callLater([](int ms, QObject* context, std::function<void()> call) {
          QTimer::singleShot(ms, context, std::move(call));
      }) {}

HighlightScheduler::~HighlightScheduler() {
    // The pass owns a share of the flag, so it can still read it after the scheduler is gone.
    if (m_running)
        m_running->cancelled = true;
}

void HighlightScheduler::scheduleHighlight(const QString& text, const QByteArray& utf8, bool plainFallback) {
    schedule({++m_generation, text, utf8, {}, std::nullopt, {}});
    m_awaitingConversion = utf8.isNull() && !text.isEmpty();
    m_latestUtf8 = utf8;
    if (plainFallback) {
        const quint64 generation = m_generation;
        m_callLater(kPlainFallbackMs, this, [this, generation] { fallBackToPlain(generation); });
    }
}

void HighlightScheduler::scheduleRestyle(const QByteArray& utf8, quint64 documentGeneration,
                                         StyleBaseline baseline) {
    schedule({++m_generation, QString(), utf8, {}, documentGeneration, std::move(baseline)});
    m_awaitingConversion = false;
    m_latestUtf8 = utf8;
}

void HighlightScheduler::scheduleRestyle(std::function<QByteArray()> read, quint64 documentGeneration,
                                         StyleBaseline baseline) {
    schedule(
        {++m_generation, QString(), QByteArray(), std::move(read), documentGeneration, std::move(baseline)});
    m_awaitingConversion = false;
    m_latestUtf8.clear();
}

void HighlightScheduler::schedule(Request request) {
    if (m_running) {
        // The cancelled pass still ends in finished(), which starts the pending request. With
        // request 1 running, request 3 overwrites a waiting 2, which then never runs.
        m_running->cancelled = true;
        m_pending = std::move(request);
    } else {
        m_pending.reset();
        start(std::move(request));
    }
}

void HighlightScheduler::cancel() {
    // The new generation makes late results of the running pass and its timer stale. m_running
    // stays set until that pass reports, so isBusy() remains true and a new request waits.
    ++m_generation;
    m_pending.reset();
    m_awaitingConversion = false;
    m_latestUtf8.clear();
    if (m_running)
        m_running->cancelled = true;
}

void HighlightScheduler::start(Request request) {
    auto pass = std::make_shared<Pass>();
    m_running = pass;
    const MainThreadReturn<HighlightScheduler> back(this);
    m_runInBackground([back, pass, request = std::move(request)] {
        HighlightResult result;
        if (request.read) {
            result.utf8 = request.read();
        } else if (request.utf8.isNull()) {
            // The plain form a slow pass falls back to is these bytes: they go back at once,
            // so that the main thread never converts a large text itself.
            result.utf8 = request.text.toUtf8();
            back.deliver([utf8 = result.utf8, generation = request.generation](
                             HighlightScheduler& scheduler) { scheduler.converted(generation, utf8); });
        } else {
            result.utf8 = request.utf8;
        }
        result.styles = highlightStyles(result.utf8, &pass->cancelled);
        // An empty text has nothing to style, so missing styles mean a stopped pass only when
        // there are bytes.
        const bool complete = !result.styles.isNull() || result.utf8.isEmpty();
        if (complete && result.styles.isNull())
            result.styles = QByteArray(result.utf8.size(), '\0');
        result.documentGeneration = request.documentGeneration;
        result.changedTo = result.styles.size();
        if (complete && request.documentGeneration)
            std::tie(result.changedFrom, result.changedTo) =
                changedStyleRange(request.baseline, result.styles);
        // Sent for a cancelled pass as well, since finished() has to release m_running and start
        // what is waiting.
        back.deliver([result = std::move(result), complete,
                      generation = request.generation](HighlightScheduler& scheduler) mutable {
            scheduler.finished(generation, std::move(result), complete);
        });
    });
}

void HighlightScheduler::finished(quint64 generation, HighlightResult result, bool complete) {
    // Released before m_install runs, so a request made from inside the callback starts at once.
    m_running.reset();
    // The generation is checked too, as a pass may complete before it notices its cancel flag.
    if (complete && generation == m_generation) {
        m_installedGeneration = generation;
        m_awaitingConversion = false;
        m_latestUtf8.clear();
        m_install(result);
    }
    if (m_pending) {
        Request next = std::move(*m_pending);
        m_pending.reset();
        start(std::move(next));
    }
}

void HighlightScheduler::converted(quint64 generation, const QByteArray& utf8) {
    if (generation != m_generation || m_installedGeneration == generation)
        return;
    m_latestUtf8 = utf8;
    // Cleared before the fallback call, which would otherwise put itself off again. If conversion
    // takes 200 ms, the timer at 150 ms only sets m_fallbackDue and the plain form goes in here.
    m_awaitingConversion = false;
    if (m_fallbackDue == generation)
        fallBackToPlain(generation);
}

void HighlightScheduler::fallBackToPlain(quint64 generation) {
    if (generation != m_generation || m_installedGeneration == generation)
        return;
    // A text given as UTF-16 is shown plain once its pass has converted it.
    if (m_awaitingConversion) {
        m_fallbackDue = generation;
        return;
    }
    // Stops a second plain install for this generation. finished() does not look at it, so the
    // styled result can still replace the plain one, but never the reverse.
    m_installedGeneration = generation;
    HighlightResult plain;
    plain.utf8 = m_latestUtf8;
    plain.changedTo = plain.utf8.size();
    m_install(plain);
}
