#include "Lanyard/CredentialStore.h"

CredentialStore::CredentialStore(std::optional<QString> filePath, std::shared_ptr<SecretStore> secrets,
                                 QObject* parent)
    : QObject(parent), m_file(filePath ? *filePath : defaultFilePath(), QStringLiteral("profiles")),
      m_secrets(std::move(secrets)) {
    m_profiles = m_file.load<CredentialProfile>();
}

QString CredentialStore::defaultFilePath() {
    return StoreFile::defaultPath(QStringLiteral("profiles.json"));
}

std::optional<CredentialProfile> CredentialStore::profile(const QUuid& id) const {
    for (const CredentialProfile& profile : m_profiles)
        if (profile.id == id)
            return profile;
    return std::nullopt;
}

void CredentialStore::save(const CredentialProfile& profile) {
    const QList<CredentialProfile> before = m_profiles;
    const auto it =
        std::find_if(m_profiles.begin(), m_profiles.end(),
                     [&profile](const CredentialProfile& stored) { return stored.id == profile.id; });
    if (it != m_profiles.end())
        *it = profile;
    else
        m_profiles.append(profile);
    persist();
    if (m_profiles != before)
        emit profilesChanged();
}

void CredentialStore::remove(const CredentialProfile& profile, bool clearSecrets) {
    const qsizetype removed =
        m_profiles.removeIf([&profile](const CredentialProfile& stored) { return stored.id == profile.id; });
    for (SecretKind kind :
         {SecretKind::password, SecretKind::token, SecretKind::apiKey, SecretKind::clientSecret})
        if (clearSecrets)
            m_secrets->setSecret(std::nullopt, profile.secretAccount(kind));
    persist();
    if (removed > 0)
        emit profilesChanged();
}

std::optional<QString> CredentialStore::secret(SecretKind kind, const CredentialProfile& profile) const {
    return m_secrets->secret(profile.secretAccount(kind)).secret;
}

std::optional<KeychainError> CredentialStore::setSecret(const std::optional<QString>& secret, SecretKind kind,
                                                        const CredentialProfile& profile) {
    return m_secrets->setSecret(secret, profile.secretAccount(kind));
}

void CredentialStore::persist() {
    QJsonArray array;
    for (const CredentialProfile& profile : m_profiles)
        array.append(profile.toJson());
    m_file.write(array);
}
