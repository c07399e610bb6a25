#pragma once

#include "Lanyard/HeaderField.h"
#include "Lanyard/SecretStore.h"

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The values a store keeps in the keyring rather than in its file (the credential rows of saved
// requests and of profiles), by keyring account, and the keyring work that keeps them there:
// writes of changed values and removals of gone rows on the keyring queue, one read of what the
// keyring holds. A value the file held in the clear (written before values went to the keyring)
// goes to the keyring at once and stays in the file until the keyring has taken it; a value not
// read yet, or whose read failed, is never cleared by a save. Main thread only.
class KeyringValues : public QObject {
    Q_OBJECT

public:
    // One credential row: its account, how the user knows it (“the header “X-Api-Key””), its value.
    struct Row {
        QString account;
        QString label;
        QString value;
    };

    // `fileNoun` names the store's file in messages (“request file”), `valuesNoun` what the
    // values are (“header values”).
    KeyringValues(std::shared_ptr<SecretStore> secrets, QString fileNoun, QString valuesNoun,
                  QObject* parent = nullptr);

    // The rows as the file gave them: a value there was written in the clear; an empty one may
    // stand for a value the keyring keeps. Whether the file holds any value in the clear.
    bool loaded(const QList<Row>& rows);
    // Hands the values the file holds in the clear to the keyring (those a save has not handed
    // over already); each leaves the file once the keyring has it, and stays there if it fails.
    void moveClearValues();
    // Hands to the keyring the values that changed from `before` to `now` and removes the
    // accounts of rows that are gone (errors ignored).
    void sync(const QList<Row>& before, const QList<Row>& now);
    // Reads the values the keyring keeps (once; later calls do nothing).
    void read();
    bool isRead() const { return m_readState == ReadState::done; }
    // What the file holds for `account`: the clear value the keyring has not taken yet, or nothing.
    std::optional<QString> fileValue(const QString& account) const;
    // `rows` as the store's file keeps them: a credential row (every row when
    // `everyRowIsCredential`, else the ones isCredentialHeader takes) without its value, unless
    // the file still holds one the keyring has not taken. `account` gives a row's account by its id.
    QJsonArray rowsForFile(const QList<HeaderField>& rows, bool everyRowIsCredential,
                           const std::function<QString(const QUuid&)>& account) const;

signals:
    // A clear value has gone to the keyring: the file is to be written without it.
    void fileOutdated();
    // The read has answered: the values read (by account) that the rows now showing empty take.
    void valuesRead(const QHash<QString, QString>& values);
    // The keyring could not read or keep a value; `message` says which and what it means.
    void failed(const QString& message);

private:
    enum class ReadState { notStarted, reading, done };

    std::shared_ptr<SecretStore> m_secrets;
    QString m_fileNoun;
    QString m_valuesNoun;
    ReadState m_readState = ReadState::notStarted;
    // What the keyring was last asked to hold (or was read to hold), by account.
    QHash<QString, QString> m_kept;
    // Accounts whose stored value is not known (not read yet, or the read failed): an empty
    // value there is never written, so nothing stored is cleared unasked.
    QSet<QString> m_unread;
    // The rows whose values the file holds in the clear; they stay there until the keyring has
    // taken them.
    QHash<QString, Row> m_clear;
};
