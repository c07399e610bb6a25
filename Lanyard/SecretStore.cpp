/*
 * Turns a keyring failure into the text the user reads, and implements the in-memory store, whose
 * lock guards the table on each read and write so calls may come from several threads.
 */
#include "Lanyard/SecretStore.h"

QString KeychainError::description() const {
    switch (code) {
    case Code::status:
        return QStringLiteral("Keyring error: ") +
               (message.isEmpty() ? QStringLiteral("status ") + QString::number(status) : message);
    case Code::unexpectedData:
        return QStringLiteral("Keyring returned data that wasn't a UTF-8 string.");
    case Code::timedOut:
        return QStringLiteral(
                   "The keyring did not answer within %1 seconds. It may be locked or not running.")
            .arg(seconds);
    }
    return {};
}

SecretLookup InMemorySecretStore::secret(const QString& account) const {
    QMutexLocker locker(&m_lock);
    const auto it = m_items.constFind(account);
    // A missing account gives neither secret nor error, while an account holding empty text gives
    // a secret that is empty.
    if (it == m_items.constEnd())
        return {};
    return {*it, std::nullopt};
}

std::optional<KeychainError> InMemorySecretStore::setSecret(const std::optional<QString>& secret,
                                                            const QString& account) {
    QMutexLocker locker(&m_lock);
    if (secret)
        m_items.insert(account, *secret);
    else
        m_items.remove(account);
    return std::nullopt;
}
