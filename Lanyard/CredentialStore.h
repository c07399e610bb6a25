#pragma once

#include "Lanyard/CredentialProfile.h"
#include "Lanyard/KeyringValues.h"
#include "Lanyard/SecretStore.h"
#include "Lanyard/StoreFile.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

// The user's credential profiles, kept in `profiles.json` and written whole after every
// change; their secrets live in a SecretStore, never in the file. So do the values of their
// credential rows (the always-sent headers isCredentialHeader takes for credentials, and the
// OAuth token request's extra headers and every extra parameter): the file names those rows
// without their values. A file written before still reads; the values it holds in the clear
// move to the keyring as soon as the store is loaded (the file is made private meanwhile) and
// leave the file once the keyring holds them, or stay there while it cannot take them. Main
// thread only; keyring work runs on the keyring queue.
class CredentialStore : public QObject {
    Q_OBJECT

public:
    // Without a path: defaultFilePath(). Loads the list at once (the row values the keyring
    // keeps come with readSecrets()); may be made off the main thread and moved there.
    CredentialStore(std::optional<QString> filePath, std::shared_ptr<SecretStore> secrets,
                    QObject* parent = nullptr);

    static QString defaultFilePath();
    // The keyring accounts of a profile's rows: an always-sent header, an extra header and an
    // extra parameter of the token request.
    static QString headerAccount(const QUuid& profileID, const QUuid& rowID);
    static QString tokenHeaderAccount(const QUuid& profileID, const QUuid& rowID);
    static QString tokenParamAccount(const QUuid& profileID, const QUuid& rowID);

    const QList<CredentialProfile>& profiles() const { return m_profiles; }
    const QString& filePath() const { return m_file.path(); }
    const std::shared_ptr<SecretStore>& secretStore() const { return m_secrets; }

    // The first profile with `id`.
    std::optional<CredentialProfile> profile(const QUuid& id) const;
    // Replaces the first profile with the same id in its place, or appends; then writes and
    // hands the changed row values to the keyring.
    void save(const CredentialProfile& profile);
    // Removes every profile with its id, clears its four secrets and its row values (errors
    // ignored), writes. The row values are always cleared on the keyring queue.
    // A caller that has already cleared the secrets off the main thread passes
    // `clearSecrets` false, so the window never waits on the keyring.
    void remove(const CredentialProfile& profile, bool clearSecrets = true);

    // The profile's secret of `kind`; a keyring failure reads as no secret.
    std::optional<QString> secret(SecretKind kind, const CredentialProfile& profile) const;
    // Nothing or an empty text removes the secret; the store's failure is returned.
    std::optional<KeychainError> setSecret(const std::optional<QString>& secret, SecretKind kind,
                                           const CredentialProfile& profile);

    // Reads the row values the keyring keeps (once; later calls do nothing). Until it has
    // answered (secretsRead()), those values read as empty and are never cleared by a save.
    void readSecrets();
    bool secretsRead() const { return m_values->isRead(); }

signals:
    void profilesChanged();
    // The row values kept in the keyring have been read (the profiles hold them now).
    void secretsDidLoad();
    // The keyring could not read or keep a row value; `message` says which and what it means.
    void keyringFailed(const QString& message);

private:
    static QList<KeyringValues::Row> credentialRows(const QList<CredentialProfile>& profiles);
    // The read's values go to the rows that show empty.
    void takeValues(const QHash<QString, QString>& values);
    void writeFile();

    StoreFile m_file;
    std::shared_ptr<SecretStore> m_secrets;
    QList<CredentialProfile> m_profiles;
    KeyringValues* m_values;
};
