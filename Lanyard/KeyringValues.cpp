/*
 * Tracks each credential value by account in three places: values the file still holds in the
 * clear, accounts whose keyring value is unknown, and what the keyring was last asked to hold.
 * loaded() fills the first two, moveClearValues() and saves go through sync(), and read() settles
 * the unknown accounts. sync() and read() give the keyring queue a job that works on copies and
 * holds the store by shared pointer; a second lambda takes the results, updates the members and
 * emits the signals. loaded() has to come before read(), because a read with nothing unknown
 * counts as done and is not repeated.
 */
#include "Lanyard/KeyringValues.h"

#include "Groundwork/BackgroundWork.h"
#include "Lanyard/KeyringQueue.h"

#include <QJsonObject>
#include <QStringList>

namespace {

// One keyring write: a value to keep, or nothing to remove it.
struct KeyringWrite {
    QString account;
    QString label;
    std::optional<QString> value;
    bool rowIsGone = false; // the row or its record was removed
};

} // namespace

KeyringValues::KeyringValues(std::shared_ptr<SecretStore> secrets, QString fileNoun, QString valuesNoun,
                             QObject* parent)
    : QObject(parent), m_secrets(std::move(secrets)), m_fileNoun(std::move(fileNoun)),
      m_valuesNoun(std::move(valuesNoun)) {}

bool KeyringValues::loaded(const QList<Row>& rows) {
    // An empty value cannot show whether the row has none or the keyring keeps it, so the account
    // is marked unknown instead of being taken as cleared.
    for (const Row& row : rows) {
        if (row.value.isEmpty())
            m_unread.insert(row.account);
        else
            m_clear.insert(row.account, row);
    }
    return !m_clear.isEmpty();
}

// With nothing passed as `before`, no row can count as gone, so this call only writes values and
// never removes an account.
void KeyringValues::moveClearValues() {
    // Rows a save has handed over already are what the keyring was last asked to hold: skipped.
    sync({}, m_clear.values());
}

std::optional<QString> KeyringValues::fileValue(const QString& account) const {
    if (const auto clear = m_clear.constFind(account); clear != m_clear.constEnd())
        return clear->value;
    return std::nullopt;
}

QJsonArray KeyringValues::rowsForFile(const QList<HeaderField>& rows, bool everyRowIsCredential,
                                      const std::function<QString(const QUuid&)>& account) const {
    QJsonArray written;
    for (const HeaderField& row : rows) {
        QJsonObject object = row.toJson();
        if (everyRowIsCredential || isCredentialHeader(row.name)) {
            // The row's current value never reaches the file. If the file held "a" and the user
            // typed "b", "a" is written back until the keyring has taken the new value, so a
            // failed write does not lose both.
            object.remove(QStringLiteral("value"));
            if (const std::optional<QString> clear = fileValue(account(row.id)))
                object.insert(QStringLiteral("value"), *clear);
        }
        written.append(object);
    }
    return written;
}

void KeyringValues::sync(const QList<Row>& before, const QList<Row>& now) {
    QSet<QString> present;
    for (const Row& row : now)
        present.insert(row.account);
    QList<KeyringWrite> writes;
    // Gone rows are dropped from all three members at once, so an answer still on its way cannot
    // bring their values back.
    for (const Row& row : before) {
        if (present.contains(row.account))
            continue;
        writes.append({row.account, row.label, std::nullopt, true});
        m_kept.remove(row.account);
        m_unread.remove(row.account);
        m_clear.remove(row.account);
    }
    for (const Row& row : now) {
        // A value not read yet shows empty: that is no wish to clear it.
        if (m_unread.contains(row.account) && row.value.isEmpty())
            continue;
        // An account without an entry differs from one kept as empty: the first is written, the
        // second is skipped when the row is empty too. A failed write removes the entry, which is
        // what makes the next save try again.
        if (const auto kept = m_kept.constFind(row.account); kept != m_kept.constEnd() && *kept == row.value)
            continue;
        m_unread.remove(row.account);
        // Recorded before the keyring answers, so a second save made meanwhile does not queue the
        // same value again.
        m_kept.insert(row.account, row.value);
        writes.append({row.account, row.label,
                       row.value.isEmpty() ? std::nullopt : std::optional<QString>(row.value), false});
    }
    if (writes.isEmpty())
        return;
    runInBackground(
        Lanyard::keyringQueue(), this,
        [secrets = m_secrets, writes] {
            // One entry is appended for each write, failed or not, as the answer matches errors to
            // writes by index.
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
                    QStringLiteral("The keyring could not keep the value of %1 (%2), so %3")
                        .arg(write.label, errors[i]->description(),
                             m_clear.contains(write.account)
                                 ? QStringLiteral("the %1 still holds its earlier value.").arg(m_fileNoun)
                                 : QStringLiteral("the value is not saved.")));
            }
            if (rewrite)
                emit fileOutdated();
            if (!failures.isEmpty())
                emit failed(failures.join(QLatin1Char(' ')));
        });
}

void KeyringValues::read() {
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
                // An absent item is recorded as an empty text, so a row that stays empty matches
                // it and the next save asks for no removal.
                const QString value = lookups[i].secret.value_or(QString());
                m_kept.insert(accounts[i], value);
                if (!value.isEmpty())
                    values.insert(accounts[i], value);
            }
            // Set before the signal, so isRead() is already true for its receivers. Failed
            // accounts do not reopen the read; they stay unknown until the user types a value or
            // the row goes.
            m_readState = ReadState::done;
            emit valuesRead(values);
            if (failure)
                emit failed(QStringLiteral("The keyring could not give the saved %1 (%2): they show empty, "
                                           "and the stored ones are kept until you type new ones.")
                                .arg(m_valuesNoun, failure->description()));
        });
}
