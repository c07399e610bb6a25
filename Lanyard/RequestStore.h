#pragma once

#include "Lanyard/CredentialProfile.h"
#include "Lanyard/KeyringValues.h"
#include "Lanyard/SecretStore.h"
#include "Lanyard/StoreFile.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

// The fetch panel's saved requests, kept in `requests.json` and written whole after every
// change. The values of their credential headers (isCredentialHeader) live in the keyring,
// as profile secrets do: the file names those headers without their values. A file written
// before still reads; the values it holds in the clear move to the keyring as soon as the store
// is loaded (the file is made private meanwhile) and leave the file once the keyring holds
// them, or stay there while it cannot take them. Main thread only; keyring work runs on the
// keyring queue.
class RequestStore : public QObject {
    Q_OBJECT

public:
    // Without a path: defaultFilePath(). Loads the list at once (the header values the keyring
    // keeps come with readSecrets()); may be made off the main thread and moved there.
    RequestStore(std::optional<QString> filePath, std::shared_ptr<SecretStore> secrets,
                 QObject* parent = nullptr);

    static QString defaultFilePath();
    // The keyring account of a saved request's header row.
    static QString headerAccount(const QUuid& requestID, const QUuid& rowID);

    const QList<SavedRequest>& requests() const { return m_requests; }
    const QString& filePath() const { return m_file.path(); }

    std::optional<SavedRequest> request(const QUuid& id) const;
    // Replaces the first request with the same id in its place, or appends; writes the file and
    // hands the changed header values to the keyring.
    void save(const SavedRequest& request);
    // Removes every request with its id, writes the file and removes its header values from
    // the keyring (errors ignored).
    void remove(const SavedRequest& request);

    // Reads the header values the keyring keeps (once; later calls do nothing). Until it has
    // answered (secretsRead()), those values read as empty and are never cleared by a save.
    void readSecrets();
    bool secretsRead() const { return m_values->isRead(); }

signals:
    void requestsChanged();
    // The header values kept in the keyring have been read (the requests hold them now).
    void secretsDidLoad();
    // The keyring could not read or keep a header value; `message` says which and what it
    // means for the value.
    void keyringFailed(const QString& message);

private:
    static QList<KeyringValues::Row> credentialRows(const QList<SavedRequest>& requests);
    // The read's values go to the rows that show empty.
    void takeValues(const QHash<QString, QString>& values);
    void writeFile();

    StoreFile m_file;
    std::shared_ptr<SecretStore> m_secrets;
    QList<SavedRequest> m_requests;
    KeyringValues* m_values;
};
