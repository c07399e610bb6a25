#pragma once

#include "Lanyard/CredentialStore.h"
#include "Lanyard/RequestStore.h"
#include "Lanyard/SecretStore.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QUuid>

#include <memory>
#include <set>

namespace lanyarduitest {

// An in-memory keyring that can be told to fail reads or writes of chosen accounts, as a
// locked or broken keyring does, and counts the writes it gets.
class FlakySecretStore : public InMemorySecretStore {
public:
    SecretLookup secret(const QString& account) const override {
        if (failingReads.count(account))
            return {std::nullopt,
                    KeychainError{KeychainError::Code::status, 5, QStringLiteral("The keyring is locked.")}};
        return InMemorySecretStore::secret(account);
    }
    std::optional<KeychainError> setSecret(const std::optional<QString>& secret,
                                           const QString& account) override {
        ++writes;
        writtenAccounts.append(account);
        if (failingWrites.count(account))
            return KeychainError{KeychainError::Code::status, 9,
                                 QStringLiteral("Writing was refused by the keyring.")};
        return InMemorySecretStore::setSecret(secret, account);
    }
    std::set<QString> failingReads;
    std::set<QString> failingWrites;
    std::atomic<int> writes = 0;
    QStringList writtenAccounts; // read on the main thread only after the writes settled
};

inline QString scratchPath(const QString& stem) {
    return testsupport::scratchDir() + u'/' + stem + QUuid::createUuid().toString(QUuid::WithoutBraces) +
           QStringLiteral(".json");
}

inline QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace lanyarduitest
