/*
 * Keeps the profiles in memory and splits each edit between the keyring and the JSON file. An edit
 * copies the old list, alters m_profiles, gives the old and new credential rows to m_values,
 * writes the file and then signals. Loading fills the list from the file in the constructor, and
 * takeValues() later fills rows that are still empty. forEachCredentialRow(), takeValues() and
 * writeFile() walk the same three row lists, so they must agree on which rows are credentials and
 * on each row's account.
 */
#include "Lanyard/CredentialStore.h"

#include "Lanyard/JsonRead.h"

#include <QJsonArray>
#include <QJsonObject>

#include <functional>

namespace {

// Every credential row of one profile, each with its account and its label in messages. The
// token request's parameters are all taken for credentials: no name there is the program's own.
void forEachCredentialRow(
    const CredentialProfile& profile,
    const std::function<void(const HeaderField&, const QString& account, const QString& label)>& visit) {
    // Whether a row is enabled plays no part here, so a disabled row's value is handled like any
    // other.
    for (const HeaderField& row : profile.headers)
        if (isCredentialHeader(row.name))
            visit(row, CredentialStore::headerAccount(profile.id, row.id),
                  QStringLiteral("the header “%1”").arg(row.name));
    if (const auto* oauth = profile.auth.as<AuthMethod::OAuth2ClientCredentials>()) {
        for (const HeaderField& row : oauth->config.tokenRequestHeaders)
            if (isCredentialHeader(row.name))
                visit(row, CredentialStore::tokenHeaderAccount(profile.id, row.id),
                      QStringLiteral("the token request's header “%1”").arg(row.name));
        for (const HeaderField& row : oauth->config.tokenRequestParams)
            visit(row, CredentialStore::tokenParamAccount(profile.id, row.id),
                  QStringLiteral("the token request's parameter “%1”").arg(row.name));
    }
}

} // namespace

// m_values is built from m_secrets, not from `secrets`, which has been moved from by then; this
// relies on m_secrets being declared first. As a child of the store, m_values follows it to
// another thread.
CredentialStore::CredentialStore(std::optional<QString> filePath, std::shared_ptr<SecretStore> secrets,
                                 QObject* parent)
    : QObject(parent), m_file(filePath ? *filePath : defaultFilePath(), QStringLiteral("profiles")),
      m_secrets(std::move(secrets)),
      m_values(new KeyringValues(m_secrets, QStringLiteral("profile file"),
                                 QStringLiteral("header and parameter values"), this)) {
    m_profiles = m_file.load<CredentialProfile>();
    if (m_values->loaded(credentialRows(m_profiles))) {
        m_file.makePrivate();
        // Run once the store is on the main thread (it may be made on a worker and moved there).
        QMetaObject::invokeMethod(m_values, &KeyringValues::moveClearValues, Qt::QueuedConnection);
    }
    connect(m_values, &KeyringValues::fileOutdated, this, &CredentialStore::writeFile);
    connect(m_values, &KeyringValues::valuesRead, this, &CredentialStore::takeValues);
    connect(m_values, &KeyringValues::failed, this, &CredentialStore::keyringFailed);
}

QString CredentialStore::defaultFilePath() {
    return StoreFile::defaultPath(QStringLiteral("profiles.json"));
}

// An account reads PROFILE.header.ROW, with both ids in upper case. The middle part keeps the
// three lists apart even if two of them hold a row with the same id. Values already in the keyring
// are found by this text, so changing it would lose them.
QString CredentialStore::headerAccount(const QUuid& profileID, const QUuid& rowID) {
    return lanyardjson::uuidText(profileID) + QStringLiteral(".header.") + lanyardjson::uuidText(rowID);
}

QString CredentialStore::tokenHeaderAccount(const QUuid& profileID, const QUuid& rowID) {
    return lanyardjson::uuidText(profileID) + QStringLiteral(".tokenHeader.") + lanyardjson::uuidText(rowID);
}

QString CredentialStore::tokenParamAccount(const QUuid& profileID, const QUuid& rowID) {
    return lanyardjson::uuidText(profileID) + QStringLiteral(".tokenParam.") + lanyardjson::uuidText(rowID);
}

QList<KeyringValues::Row> CredentialStore::credentialRows(const QList<CredentialProfile>& profiles) {
    QList<KeyringValues::Row> rows;
    for (const CredentialProfile& profile : profiles)
        forEachCredentialRow(profile,
                             [&rows](const HeaderField& row, const QString& account, const QString& label) {
                                 rows.append({account, label, row.value});
                             });
    return rows;
}

std::optional<CredentialProfile> CredentialStore::profile(const QUuid& id) const {
    return recordWithID(m_profiles, id);
}

void CredentialStore::save(const CredentialProfile& profile) {
    // The old list has to be copied before putRecord(), as sync() takes both states. The sync and
    // the write happen even when putRecord() reports no change; only the signal depends on it.
    const QList<CredentialProfile> before = m_profiles;
    const bool changed = putRecord(m_profiles, profile);
    m_values->sync(credentialRows(before), credentialRows(m_profiles));
    writeFile();
    if (changed)
        emit profilesChanged();
}

void CredentialStore::remove(const CredentialProfile& profile, bool clearSecrets) {
    const QList<CredentialProfile> before = m_profiles;
    const bool removed = removeRecord(m_profiles, profile.id);
    // Accounts come from the `profile` passed in, so its secrets are cleared even if the list does
    // not hold it. The kinds are spelled out: a new SecretKind must be added here or its secret
    // stays behind.
    for (SecretKind kind :
         {SecretKind::password, SecretKind::token, SecretKind::apiKey, SecretKind::clientSecret})
        if (clearSecrets)
            m_secrets->setSecret(std::nullopt, profile.secretAccount(kind));
    m_values->sync(credentialRows(before), credentialRows(m_profiles));
    writeFile();
    if (removed)
        emit profilesChanged();
}

void CredentialStore::readSecrets() {
    m_values->read();
}

void CredentialStore::takeValues(const QHash<QString, QString>& values) {
    bool changed = false;
    auto take = [&values, &changed](HeaderField& row, const QString& account) {
        // A value already there came from the file or from an edit made before the keyring
        // answered, so it wins over the one read.
        if (!row.value.isEmpty())
            return;
        if (const auto value = values.constFind(account); value != values.constEnd()) {
            row.value = *value;
            changed = true;
        }
    };
    for (CredentialProfile& profile : m_profiles) {
        for (HeaderField& row : profile.headers)
            if (isCredentialHeader(row.name))
                take(row, headerAccount(profile.id, row.id));
        if (const auto* oauth = profile.auth.as<AuthMethod::OAuth2ClientCredentials>()) {
            // `oauth` gives read-only access, so the rows are filled in a copy and the auth method
            // is rebuilt from it. `oauth` must not be used after that assignment, which replaces
            // what it points to.
            OAuth2Config config = oauth->config;
            for (HeaderField& row : config.tokenRequestHeaders)
                if (isCredentialHeader(row.name))
                    take(row, tokenHeaderAccount(profile.id, row.id));
            for (HeaderField& row : config.tokenRequestParams)
                take(row, tokenParamAccount(profile.id, row.id));
            profile.auth = AuthMethod::oauth2ClientCredentials(std::move(config));
        }
    }
    // Listeners hear of the filled rows first; secretsDidLoad() follows even when no row was
    // filled.
    if (changed)
        emit profilesChanged();
    emit secretsDidLoad();
}

void CredentialStore::writeFile() {
    QJsonArray array;
    for (const CredentialProfile& profile : m_profiles) {
        const QUuid id = profile.id;
        QJsonObject object = profile.toJson();
        // HeaderField::toJson() writes the value too, so the list is replaced here by the one
        // m_values makes for the file.
        object.insert(QStringLiteral("headers"),
                      m_values->rowsForFile(profile.headers, false,
                                            [id](const QUuid& row) { return headerAccount(id, row); }));
        if (const auto* oauth = profile.auth.as<AuthMethod::OAuth2ClientCredentials>()) {
            // {"auth": {<case>: {"_0": <config>}}}
            QJsonObject auth = object.value(QStringLiteral("auth")).toObject();
            const QString kind = auth.keys().value(0);
            QJsonObject payload = auth.value(kind).toObject();
            QJsonObject config = payload.value(QStringLiteral("_0")).toObject();
            config.insert(
                QStringLiteral("tokenRequestHeaders"),
                m_values->rowsForFile(oauth->config.tokenRequestHeaders, false,
                                      [id](const QUuid& row) { return tokenHeaderAccount(id, row); }));
            config.insert(
                QStringLiteral("tokenRequestParams"),
                m_values->rowsForFile(oauth->config.tokenRequestParams, true,
                                      [id](const QUuid& row) { return tokenParamAccount(id, row); }));
            // QJsonObject is a value type: the edited copies must be put back from the inside out,
            // or the file would keep the rows as toJson() wrote them.
            payload.insert(QStringLiteral("_0"), config);
            auth.insert(kind, payload);
            object.insert(QStringLiteral("auth"), auth);
        }
        array.append(object);
    }
    m_file.write(array);
}

std::optional<QString> CredentialStore::secret(SecretKind kind, const CredentialProfile& profile) const {
    // With a KeychainSecretStore behind it, this blocks the calling thread until the keyring
    // answers or the wait times out.
    return m_secrets->secret(profile.secretAccount(kind)).secret;
}

std::optional<KeychainError> CredentialStore::setSecret(const std::optional<QString>& secret, SecretKind kind,
                                                        const CredentialProfile& profile) {
    return m_secrets->setSecret(secret, profile.secretAccount(kind));
}
