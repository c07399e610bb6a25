#include "Lanyard/RequestStore.h"

RequestStore::RequestStore(std::optional<QString> filePath, QObject* parent)
    : QObject(parent), m_file(filePath ? *filePath : defaultFilePath(), QStringLiteral("requests")) {
    m_requests = m_file.load<SavedRequest>();
}

QString RequestStore::defaultFilePath() {
    return StoreFile::defaultPath(QStringLiteral("requests.json"));
}

std::optional<SavedRequest> RequestStore::request(const QUuid& id) const {
    return recordWithID(m_requests, id);
}

void RequestStore::save(const SavedRequest& request) {
    const bool changed = putRecord(m_requests, request);
    m_file.writeRecords(m_requests);
    if (changed)
        emit requestsChanged();
}

void RequestStore::remove(const SavedRequest& request) {
    const bool removed = removeRecord(m_requests, request.id);
    m_file.writeRecords(m_requests);
    if (removed)
        emit requestsChanged();
}
