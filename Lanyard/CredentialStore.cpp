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
    return recordWithID(m_profiles, id);
}

void CredentialStore::save(const CredentialProfile& profile) {
    const bool changed = putRecord(m_profiles, profile);
    m_file.writeRecords(m_profiles);
    if (changed)
        emit profilesChanged();
}

void CredentialStore::remove(const CredentialProfile& profile, bool clearSecrets) {
    const bool removed = removeRecord(m_profiles, profile.id);
    for (SecretKind kind :
         {SecretKind::password, SecretKind::token, SecretKind::apiKey, SecretKind::clientSecret})
        if (clearSecrets)
            m_secrets->setSecret(std::nullopt, profile.secretAccount(kind));
    m_file.writeRecords(m_profiles);
    if (removed)
        emit profilesChanged();
}

std::optional<QString> CredentialStore::secret(SecretKind kind, const CredentialProfile& profile) const {
    return m_secrets->secret(profile.secretAccount(kind)).secret;
}

std::optional<KeychainError> CredentialStore::setSecret(const std::optional<QString>& secret, SecretKind kind,
                                                        const CredentialProfile& profile) {
    return m_secrets->setSecret(secret, profile.secretAccount(kind));
}
