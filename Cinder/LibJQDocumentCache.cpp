/*
 * Passes one input version's parsed documents from run to run and makes other runs wait while that
 * version is being parsed. A run calls claim and gets the documents, the right to parse, or a
 * cancellation; with the right to parse it must end with store or endParse, or waiting runs keep
 * polling. m_lock guards the entry, the parse marker and the waiting count. Documents to be
 * dropped are moved out under the lock and go to one freeing thread shared by all caches.
 */
#include "Cinder/LibJQDocumentCache.h"
#include "Cinder/MemoryReuse.h"

#include <QThread>
#include <QThreadPool>

namespace {
// Freeing a large document tree takes long; one low-priority thread does it for every cache.
QThreadPool& freeingPool() {
    // The pool is not deleted, so it is still there however late a cache is destroyed.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setThreadPriority(QThread::LowPriority);
        return p;
    }();
    return *pool;
}
} // namespace

LibJQDocumentCache::~LibJQDocumentCache() {
    // The cache goes with its window: the pages of its documents go back to the system once
    // they are freed, instead of being kept for reuse.
    if (m_documents)
        release();
}

// A parse in progress keeps its marker, so its documents can still be stored afterwards.
void LibJQDocumentCache::invalidate() {
    std::optional<std::vector<JV>> old;
    {
        std::lock_guard guard(m_lock);
        old.swap(m_documents);
    }
    if (old)
        freeDocumentsInBackground(std::move(*old));
}

void LibJQDocumentCache::release() {
    invalidate();
    // The pool's single thread takes tasks in order, so this one runs after the free queued by
    // invalidate.
    giveBackFreedMemoryInBackground();
}

void LibJQDocumentCache::giveBackFreedMemoryInBackground() {
    freeingPool().start([] { giveBackFreedMemory(); });
}

std::optional<std::vector<JV>> LibJQDocumentCache::take(quint64 version) {
    std::optional<std::vector<JV>> documents;
    quint64 entryVersion = 0;
    {
        std::lock_guard guard(m_lock);
        // The entry leaves the cache whether or not it matches: with version 4 kept, take(5) frees
        // it and returns nothing.
        documents.swap(m_documents);
        entryVersion = m_version;
    }
    if (!documents || entryVersion == version)
        return documents;
    freeDocumentsInBackground(std::move(*documents));
    return std::nullopt;
}

void LibJQDocumentCache::store(quint64 version, std::vector<JV> documents, qint64 bytes) {
    std::vector<JV> discarded;
    {
        std::lock_guard guard(m_lock);
        // Comes before the empty check so that waiting runs are released even when there is
        // nothing to store. They need the lock to go on, so they see the new entry if one is set
        // below.
        endParseLocked(version);
        if (documents.empty())
            return;
        // With version 7 kept, documents of version 6 are dropped, while another set of version 7
        // replaces the entry.
        if (m_documents && version < m_version) {
            discarded = std::move(documents);
        } else {
            if (m_documents)
                discarded = std::move(*m_documents);
            m_documents = std::move(documents);
            m_version = version;
            m_bytes = bytes;
        }
    }
    if (!discarded.empty())
        freeDocumentsInBackground(std::move(discarded));
}

LibJQDocumentCache::Claim LibJQDocumentCache::claim(quint64 version, std::vector<JV>& documents,
                                                    const std::function<bool()>& isCancelled, qint64* bytes) {
    std::optional<std::vector<JV>> stale;
    Claim claim = Claim::parse;
    {
        std::unique_lock guard(m_lock);
        bool waiting = false;
        // The wait also ends when a claim for another version overwrites m_parsing; the waiting
        // run then claims its own parse.
        while (m_parsing == version && !(m_documents && m_version == version)) {
            if (isCancelled && isCancelled()) {
                claim = Claim::cancelled;
                break;
            }
            if (!waiting) {
                waiting = true;
                ++m_waiting;
            }
            // The parsing run does not know who waits; a slice bounds how late a cancel is seen.
            m_parseEnded.wait_for(guard, std::chrono::milliseconds(20));
        }
        if (waiting)
            --m_waiting;
        // A cancelled run leaves both the entry and the parse marker as they were.
        if (claim != Claim::cancelled) {
            if (m_documents && m_version == version) {
                documents = std::move(*m_documents);
                m_documents.reset();
                if (bytes)
                    *bytes = m_bytes;
                claim = Claim::documents;
            } else {
                stale.swap(m_documents);
                m_parsing = version;
            }
        }
    }
    if (stale)
        freeDocumentsInBackground(std::move(*stale));
    return claim;
}

void LibJQDocumentCache::endParse(quint64 version) {
    std::lock_guard guard(m_lock);
    endParseLocked(version);
}

void LibJQDocumentCache::endParseLocked(quint64 version) {
    // A parse whose marker was overwritten by another version must not clear that version's marker
    // when it ends.
    if (m_parsing != version)
        return;
    m_parsing.reset();
    // Wakes every waiting run: the first to get the lock takes the documents or the next parse,
    // and the others check again.
    m_parseEnded.notify_all();
}

int LibJQDocumentCache::waitingRuns() {
    std::lock_guard guard(m_lock);
    return m_waiting;
}

void LibJQDocumentCache::freeDocumentsInBackground(std::vector<JV> documents) {
    if (documents.empty())
        return;
    // The task carries a pointer, so the references move to the freeing thread without being
    // copied, and the delete there drops them.
    auto* owned = new std::vector<JV>(std::move(documents));
    freeingPool().start([owned] { delete owned; });
}

void LibJQDocumentCache::waitForBackgroundFrees() {
    freeingPool().waitForDone();
}
