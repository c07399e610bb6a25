#pragma once

#include "Lanyard/CredentialProfile.h"
#include "Lanyard/StoreFile.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

// The fetch panel's saved requests, kept in `requests.json` and written whole after every
// change. Main thread only.
class RequestStore : public QObject {
    Q_OBJECT

public:
    // Without a path: defaultFilePath(). Loads the list at once.
    explicit RequestStore(std::optional<QString> filePath = std::nullopt, QObject* parent = nullptr);

    static QString defaultFilePath();

    const QList<SavedRequest>& requests() const { return m_requests; }
    const QString& filePath() const { return m_file.path(); }

    std::optional<SavedRequest> request(const QUuid& id) const;
    void save(const SavedRequest& request);
    void remove(const SavedRequest& request);

signals:
    void requestsChanged();

private:
    StoreFile m_file;
    QList<SavedRequest> m_requests;
};
