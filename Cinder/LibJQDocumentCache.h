#pragma once

#include "Cinder/JV.h"

#include <QtGlobal>

#include <mutex>
#include <optional>
#include <vector>

// The parsed JSON documents of one window's input, so that reruns on an unchanged large
// input skip parsing. Holds at most one entry (documents and the input version they came
// from). take() hands the documents over exclusively: a run that overlaps another finds
// the cache empty and parses for itself. Replaced documents are freed on a background
// thread, never under the lock and never on the caller's thread.
class LibJQDocumentCache {
public:
    LibJQDocumentCache() = default;
    ~LibJQDocumentCache();
    LibJQDocumentCache(const LibJQDocumentCache&) = delete;
    LibJQDocumentCache& operator=(const LibJQDocumentCache&) = delete;

    void invalidate();
    std::optional<std::vector<JV>> take(quint64 version);
    void store(quint64 version, std::vector<JV> documents);

    static void freeDocumentsInBackground(std::vector<JV> documents);
    // Blocks until every background free has run (for shutdown and tests).
    static void waitForBackgroundFrees();

private:
    std::mutex m_lock;
    quint64 m_version = 0;
    std::optional<std::vector<JV>> m_documents;
};
