#pragma once

#include "Lanyard/SecretStore.h"

#include <QString>

#include <optional>

// Secrets in the desktop keyring (the Secret Service on Linux) through QtKeychain, as items
// of `service` keyed by account. Never falls back to storing secrets in a file.
//
// Every keyring call of the process runs on one dedicated thread, one at a time; a caller on
// any thread waits for its answer at most `timeoutSeconds` and then gets `timedOut`. While a
// call that timed out is still unanswered, further calls fail at once rather than queue
// behind it, so a locked or hung keyring never holds the window for long.
class KeychainSecretStore : public SecretStore {
public:
    static constexpr int defaultTimeoutSeconds = 25;

    // Without a service: the application's identifier followed by ".credentials".
    explicit KeychainSecretStore(std::optional<QString> service = std::nullopt,
                                 int timeoutSeconds = defaultTimeoutSeconds);

    const QString& service() const { return m_service; }
    static QString defaultService();

    // An absent item is no secret, not an error.
    SecretLookup secret(const QString& account) const override;
    // A text that is present and not empty replaces or adds the item; nothing or an empty
    // text removes it (removing an absent item is no error).
    std::optional<KeychainError> setSecret(const std::optional<QString>& secret,
                                           const QString& account) override;

private:
    QString m_service;
    int m_timeoutSeconds;
};
