#pragma once

#include "Cinder/JV.h"

#include <QtGlobal>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// The parsed JSON documents of one window's input, so that reruns on an unchanged large
// input skip parsing. Holds at most one entry (documents and the input version they came
// from). take() hands the documents over exclusively. An input version is parsed once: a
// run that claims a version another run is parsing waits for that parse to come back
// instead of starting its own; a run that finds the documents in use by a run that is
// computing parses for itself. Replaced documents are freed on a background thread, never
// under the lock and never on the caller's thread.
class LibJQDocumentCache {
public:
    LibJQDocumentCache() = default;
    ~LibJQDocumentCache();
    LibJQDocumentCache(const LibJQDocumentCache&) = delete;
    LibJQDocumentCache& operator=(const LibJQDocumentCache&) = delete;

    void invalidate();
    // invalidate() for a window that goes: once its documents are freed, their pages go back to
    // the system instead of being kept for reuse.
    void release();
    std::optional<std::vector<JV>> take(quint64 version);
    // Hands the documents back, and ends the caller's claimed parse of `version` if any.
    // `bytes`: what they hold by the run memory's count, handed on with them.
    void store(quint64 version, std::vector<JV> documents, qint64 bytes = 0);

    enum class Claim {
        documents, // `documents` holds the version's documents
        parse,     // the caller parses, then calls store() or endParse() with the version
        cancelled, // `isCancelled` turned true while the caller waited
    };
    // The documents of `version`, or the right to parse it. While another run parses the same
    // version this waits for it, polling `isCancelled`. `bytes`, when given, receives what the
    // documents were stored with.
    Claim claim(quint64 version, std::vector<JV>& documents, const std::function<bool()>& isCancelled,
                qint64* bytes = nullptr);
    // The claimed parse of `version` ended without documents for the cache (it failed, or its
    // run keeps them while it computes): a waiting run parses for itself.
    void endParse(quint64 version);
    // How many runs wait for another run's parse (for tests).
    int waitingRuns();

    static void freeDocumentsInBackground(std::vector<JV> documents);
    // Once the values handed to freeDocumentsInBackground() so far are freed, their pages go
    // back to the system instead of being kept for reuse.
    static void giveBackFreedMemoryInBackground();
    // Blocks until every background free has run (for shutdown and tests).
    static void waitForBackgroundFrees();

private:
    void endParseLocked(quint64 version);

    std::mutex m_lock;
    std::condition_variable m_parseEnded;
    quint64 m_version = 0;
    std::optional<std::vector<JV>> m_documents;
    qint64 m_bytes = 0;
    std::optional<quint64> m_parsing;
    int m_waiting = 0;
};
