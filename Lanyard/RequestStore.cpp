#include "Lanyard/RequestStore.h"

#include "Groundwork/BackgroundWork.h"
#include "Lanyard/JsonRead.h"
#include "Lanyard/KeyringQueue.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

QString quoted(const QString& text) {
    return QChar(0x201C) + text + QChar(0x201D);
}

// A credential header row of a saved request, with its keyring account.
struct CredentialRow {
    QString account;
    QString name;
    QString value;
};

QHash<QString, CredentialRow> credentialRows(const QList<SavedRequest>& requests) {
    QHash<QString, CredentialRow> rows;
    for (const SavedRequest& request : requests)
        for (const HeaderField& row : request.headers)
            if (isCredentialHeader(row.name)) {
                const QString account = RequestStore::headerAccount(request.id, row.id);
                rows.insert(account, CredentialRow{account, row.name, row.value});
            }
    return rows;
}

// One keyring write: a value to keep, or nothing to remove it.
struct KeyringWrite {
    QString account;
    QString name;
    std::optional<QString> value;
    bool rowIsGone = false; // the row or its request was removed
};

} // namespace

RequestStore::RequestStore(std::optional<QString> filePath, std::shared_ptr<SecretStore> secrets,
                           QObject* parent)
    : QObject(parent), m_file(filePath ? *filePath : defaultFilePath(), QStringLiteral("requests")),
      m_secrets(std::move(secrets)) {
    m_requests = m_file.load<SavedRequest>();
    // A value in the file was written before values went to the keyring; an empty one may
    // stand for a value the keyring keeps.
    for (const CredentialRow& row : credentialRows(m_requests)) {
        if (row.value.isEmpty())
            m_unread.insert(row.account);
        else
            m_clear.insert(row.account, row.value);
    }
}

QString RequestStore::defaultFilePath() {
    return StoreFile::defaultPath(QStringLiteral("requests.json"));
}

QString RequestStore::headerAccount(const QUuid& requestID, const QUuid& rowID) {
    return lanyardjson::uuidText(requestID) + QStringLiteral(".header.") + lanyardjson::uuidText(rowID);
}

std::optional<SavedRequest> RequestStore::request(const QUuid& id) const {
    return recordWithID(m_requests, id);
}

void RequestStore::save(const SavedRequest& request) {
    const QList<SavedRequest> before = m_requests;
    const bool changed = putRecord(m_requests, request);
    syncKeyring(before);
    writeFile();
    if (changed)
        emit requestsChanged();
}

void RequestStore::remove(const SavedRequest& request) {
    const QList<SavedRequest> before = m_requests;
    const bool removed = removeRecord(m_requests, request.id);
    syncKeyring(before);
    writeFile();
    if (removed)
        emit requestsChanged();
}

void RequestStore::syncKeyring(const QList<SavedRequest>& before) {
    const QHash<QString, CredentialRow> now = credentialRows(m_requests);
    QList<KeyringWrite> writes;
    for (const CredentialRow& row : credentialRows(before)) {
        if (now.contains(row.account))
            continue;
        writes.append({row.account, row.name, std::nullopt, true});
        m_kept.remove(row.account);
        m_unread.remove(row.account);
        m_clear.remove(row.account);
    }
    for (const CredentialRow& row : now) {
        // A value not read yet shows empty: that is no wish to clear it.
        if (m_unread.contains(row.account) && row.value.isEmpty())
            continue;
        if (const auto kept = m_kept.constFind(row.account); kept != m_kept.constEnd() && *kept == row.value)
            continue;
        m_unread.remove(row.account);
        m_kept.insert(row.account, row.value);
        writes.append({row.account, row.name,
                       row.value.isEmpty() ? std::nullopt : std::optional<QString>(row.value), false});
    }
    if (writes.isEmpty())
        return;
    runInBackground(
        Lanyard::keyringQueue(), this,
        [secrets = m_secrets, writes] {
            QList<std::optional<KeychainError>> errors;
            for (const KeyringWrite& write : writes)
                errors.append(secrets->setSecret(write.value, write.account));
            return errors;
        },
        [this, writes](const QList<std::optional<KeychainError>>& errors) {
            bool rewrite = false;
            QStringList failures;
            for (qsizetype i = 0; i < writes.size(); ++i) {
                const KeyringWrite& write = writes[i];
                // A removed row's value is cleared as a removed profile's secrets are: errors
                // ignored.
                if (write.rowIsGone)
                    continue;
                if (!errors[i]) {
                    // The keyring has it: the file drops the value it held in the clear.
                    if (m_clear.remove(write.account))
                        rewrite = true;
                    continue;
                }
                // Asked again at the next save.
                if (m_kept.value(write.account) == write.value.value_or(QString()))
                    m_kept.remove(write.account);
                failures.append(
                    QStringLiteral("The keyring could not keep the value of the header %1 (%2), so %3")
                        .arg(quoted(write.name), errors[i]->description(),
                             m_clear.contains(write.account)
                                 ? QStringLiteral("the request file still holds its earlier value.")
                                 : QStringLiteral("the value is not saved.")));
            }
            if (rewrite)
                writeFile();
            if (!failures.isEmpty())
                emit keyringFailed(failures.join(QLatin1Char(' ')));
        });
}

void RequestStore::readSecrets() {
    if (m_readState != ReadState::notStarted)
        return;
    if (m_unread.isEmpty()) {
        m_readState = ReadState::done;
        return;
    }
    m_readState = ReadState::reading;
    const QStringList accounts = m_unread.values();
    runInBackground(
        Lanyard::keyringQueue(), this,
        [secrets = m_secrets, accounts] {
            QList<SecretLookup> lookups;
            for (const QString& account : accounts)
                lookups.append(secrets->secret(account));
            return lookups;
        },
        [this, accounts](const QList<SecretLookup>& lookups) {
            QHash<QString, QString> values;
            std::optional<KeychainError> failure;
            for (qsizetype i = 0; i < accounts.size(); ++i) {
                // A row removed meanwhile, or given a value of the user's, keeps what it has.
                if (!m_unread.contains(accounts[i]))
                    continue;
                if (lookups[i].error) {
                    failure = lookups[i].error; // stays unread: a save never clears it
                    continue;
                }
                m_unread.remove(accounts[i]);
                const QString value = lookups[i].secret.value_or(QString());
                m_kept.insert(accounts[i], value);
                values.insert(accounts[i], value);
            }
            bool changed = false;
            for (SavedRequest& request : m_requests)
                for (HeaderField& row : request.headers)
                    if (isCredentialHeader(row.name) && row.value.isEmpty())
                        if (const auto value = values.constFind(headerAccount(request.id, row.id));
                            value != values.constEnd() && !value->isEmpty()) {
                            row.value = *value;
                            changed = true;
                        }
            m_readState = ReadState::done;
            if (changed)
                emit requestsChanged();
            emit secretsDidLoad();
            if (failure)
                emit keyringFailed(
                    QStringLiteral("The keyring could not give the saved header values (%1): they "
                                   "show empty, and the stored ones are kept until you type new ones.")
                        .arg(failure->description()));
        });
}

void RequestStore::writeFile() {
    QJsonArray array;
    for (const SavedRequest& request : m_requests) {
        QJsonObject object = request.toJson();
        QJsonArray headers;
        for (const HeaderField& row : request.headers) {
            QJsonObject json = row.toJson();
            if (isCredentialHeader(row.name)) {
                // Named without its value, unless the file held one in the clear that the
                // keyring has not taken yet.
                json.remove(QStringLiteral("value"));
                if (const auto clear = m_clear.constFind(headerAccount(request.id, row.id));
                    clear != m_clear.constEnd())
                    json.insert(QStringLiteral("value"), *clear);
            }
            headers.append(json);
        }
        object.insert(QStringLiteral("headers"), headers);
        array.append(object);
    }
    m_file.write(array);
}
