/*
 * Holds the saved requests in memory and keeps two copies in step with them: the JSON file, and
 * the keyring for credential header values. Loading fills the list from the file; save and remove
 * change it, tell KeyringValues what the credential rows were before and are now, and then write
 * the file. Values read from the keyring come back through takeValues, which puts them into the
 * list and tells the listeners.
 */
#include "Lanyard/RequestStore.h"

#include "Lanyard/JsonRead.h"

#include <QJsonArray>
#include <QJsonObject>

// KeyringValues is built from the member m_secrets, since the parameter has been moved from by
// then; m_secrets must stay declared before m_values.
RequestStore::RequestStore(std::optional<QString> filePath, std::shared_ptr<SecretStore> secrets,
                           QObject* parent)
    : QObject(parent), m_file(filePath ? *filePath : defaultFilePath(), QStringLiteral("requests")),
      m_secrets(std::move(secrets)), m_values(new KeyringValues(m_secrets, QStringLiteral("request file"),
                                                                QStringLiteral("header values"), this)) {
    m_requests = m_file.load<SavedRequest>();
    if (m_values->loaded(credentialRows(m_requests))) {
        m_file.makePrivate();
        // Run once the store is on the main thread (it may be made on a worker and moved there).
        QMetaObject::invokeMethod(m_values, &KeyringValues::moveClearValues, Qt::QueuedConnection);
    }
    connect(m_values, &KeyringValues::fileOutdated, this, &RequestStore::writeFile);
    connect(m_values, &KeyringValues::valuesRead, this, &RequestStore::takeValues);
    connect(m_values, &KeyringValues::failed, this, &RequestStore::keyringFailed);
}

QList<KeyringValues::Row> RequestStore::credentialRows(const QList<SavedRequest>& requests) {
    QList<KeyringValues::Row> rows;
    for (const SavedRequest& request : requests)
        for (const HeaderField& row : request.headers)
            if (isCredentialHeader(row.name))
                rows.append({headerAccount(request.id, row.id),
                             QStringLiteral("the header “%1”").arg(row.name), row.value});
    return rows;
}

QString RequestStore::defaultFilePath() {
    return StoreFile::defaultPath(QStringLiteral("requests.json"));
}

// The header's name is not part of the account, so renaming a header does not change where its
// value is kept.
QString RequestStore::headerAccount(const QUuid& requestID, const QUuid& rowID) {
    return lanyardjson::uuidText(requestID) + QStringLiteral(".header.") + lanyardjson::uuidText(rowID);
}

std::optional<SavedRequest> RequestStore::request(const QUuid& id) const {
    return recordWithID(m_requests, id);
}

// The old list is copied because putRecord changes m_requests in place. The file is written even
// when nothing changed, but listeners hear only of a change.
void RequestStore::save(const SavedRequest& request) {
    const QList<SavedRequest> before = m_requests;
    const bool changed = putRecord(m_requests, request);
    m_values->sync(credentialRows(before), credentialRows(m_requests));
    writeFile();
    if (changed)
        emit requestsChanged();
}

void RequestStore::remove(const SavedRequest& request) {
    const QList<SavedRequest> before = m_requests;
    const bool removed = removeRecord(m_requests, request.id);
    m_values->sync(credentialRows(before), credentialRows(m_requests));
    writeFile();
    if (removed)
        emit requestsChanged();
}

void RequestStore::readSecrets() {
    m_values->read();
}

// A row that already has text keeps it: a value typed before the keyring answered wins over the
// stored one. secretsDidLoad goes out even when no row was filled, as the read is over either way.
void RequestStore::takeValues(const QHash<QString, QString>& values) {
    bool changed = false;
    for (SavedRequest& request : m_requests)
        for (HeaderField& row : request.headers)
            if (isCredentialHeader(row.name) && row.value.isEmpty())
                if (const auto value = values.constFind(headerAccount(request.id, row.id));
                    value != values.constEnd()) {
                    row.value = *value;
                    changed = true;
                }
    if (changed)
        emit requestsChanged();
    emit secretsDidLoad();
}

void RequestStore::writeFile() {
    QJsonArray array;
    for (const SavedRequest& request : m_requests) {
        const QUuid id = request.id;
        QJsonObject object = request.toJson();
        // Overwrites any “headers” entry from toJson, so the rows made by KeyringValues are what
        // reaches the file.
        object.insert(QStringLiteral("headers"),
                      m_values->rowsForFile(request.headers, false,
                                            [id](const QUuid& row) { return headerAccount(id, row); }));
        array.append(object);
    }
    m_file.write(array);
}
