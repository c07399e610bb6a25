#pragma once

#include "Lanyard/CredentialProfile.h"
#include "Lanyard/SecretStore.h"
#include "Lanyard/StoreFile.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

// The user's credential profiles, kept in `profiles.json` and written whole after every
// change; their secrets live in a SecretStore, never in the file. Main thread only.
class CredentialStore : public QObject {
    Q_OBJECT

public:
    // Without a path: defaultFilePath(). Loads the list at once.
    CredentialStore(std::optional<QString> filePath, std::shared_ptr<SecretStore> secrets,
                    QObject* parent = nullptr);

    static QString defaultFilePath();

    const QList<CredentialProfile>& profiles() const { return m_profiles; }
    const QString& filePath() const { return m_file.path(); }
    const std::shared_ptr<SecretStore>& secretStore() const { return m_secrets; }

    // The first profile with `id`.
    std::optional<CredentialProfile> profile(const QUuid& id) const;
    // Replaces the first profile with the same id in its place, or appends; then writes.
    void save(const CredentialProfile& profile);
    // Removes every profile with its id, clears its four secrets (errors ignored), writes.
    // A caller that has already cleared the secrets off the main thread passes
    // `clearSecrets` false, so the window never waits on the keyring.
    void remove(const CredentialProfile& profile, bool clearSecrets = true);

    // The profile's secret of `kind`; a keyring failure reads as no secret.
    std::optional<QString> secret(SecretKind kind, const CredentialProfile& profile) const;
    // Nothing or an empty text removes the secret; the store's failure is returned.
    std::optional<KeychainError> setSecret(const std::optional<QString>& secret, SecretKind kind,
                                           const CredentialProfile& profile);

signals:
    void profilesChanged();

private:
    StoreFile m_file;
    std::shared_ptr<SecretStore> m_secrets;
    QList<CredentialProfile> m_profiles;
};
