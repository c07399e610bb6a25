#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

#include <optional>

// A failure of the keyring. `description()` is shown to the user.
struct KeychainError {
    enum class Code {
        status,         // the keyring refused; `status` is its code, `message` its text
        unexpectedData, // the item's value is not UTF-8 text
        timedOut,       // no answer within the time limit (a locked or hung keyring)
    };
    Code code = Code::status;
    int status = 0;
    QString message;
    int seconds = 0; // `timedOut`: the limit

    QString description() const;
    bool operator==(const KeychainError&) const = default;
};

// The secret stored under an account, or nothing, or the store's failure.
struct SecretLookup {
    std::optional<QString> secret;
    std::optional<KeychainError> error;
};

// Reads and writes one secret by account name. Account names are opaque to the store
// (CredentialProfile::secretAccount makes them). Implementations may be called from any thread.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual SecretLookup secret(const QString& account) const = 0;
    // Stores `secret` under `account`; what nothing or an empty text does is the store's.
    virtual std::optional<KeychainError> setSecret(const std::optional<QString>& secret,
                                                   const QString& account) = 0;
};

// Secrets in a table for the life of the object. Writing nothing removes an entry; an empty
// text is kept as such.
class InMemorySecretStore : public SecretStore {
public:
    SecretLookup secret(const QString& account) const override;
    std::optional<KeychainError> setSecret(const std::optional<QString>& secret,
                                           const QString& account) override;

private:
    QHash<QString, QString> m_items;
    mutable QMutex m_lock;
};
