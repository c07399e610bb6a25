#include "Lanyard/RequestStore.h"

RequestStore::RequestStore(std::optional<QString> filePath, QObject* parent)
    : QObject(parent), m_file(filePath ? *filePath : defaultFilePath(), QStringLiteral("requests")) {
    m_requests = m_file.load<SavedRequest>();
}

QString RequestStore::defaultFilePath() {
    return StoreFile::defaultPath(QStringLiteral("requests.json"));
}

std::optional<SavedRequest> RequestStore::request(const QUuid& id) const {
    for (const SavedRequest& request : m_requests)
        if (request.id == id)
            return request;
    return std::nullopt;
}

void RequestStore::save(const SavedRequest& request) {
    const QList<SavedRequest> before = m_requests;
    const auto it = std::find_if(m_requests.begin(), m_requests.end(),
                                 [&request](const SavedRequest& stored) { return stored.id == request.id; });
    if (it != m_requests.end())
        *it = request;
    else
        m_requests.append(request);
    persist();
    if (m_requests != before)
        emit requestsChanged();
}

void RequestStore::remove(const SavedRequest& request) {
    const qsizetype removed =
        m_requests.removeIf([&request](const SavedRequest& stored) { return stored.id == request.id; });
    persist();
    if (removed > 0)
        emit requestsChanged();
}

void RequestStore::persist() {
    QJsonArray array;
    for (const SavedRequest& request : m_requests)
        array.append(request.toJson());
    m_file.write(array);
}
