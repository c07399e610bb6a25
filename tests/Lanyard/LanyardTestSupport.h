/*
 * Provides the fixture and helpers for running the fetch client and token provider against local
 * test servers. SetUp starts both servers, makes the secure one's certificate acceptable to this
 * process, and then wires network manager, secret store, token provider and client together.
 * fetch() and token() turn the callback interfaces into blocking calls by waiting for the outcome.
 * A test sets a server handler, stores secrets under the profile it will use, and moves the clock
 * through the shared now field.
 */
#pragma once

#include "Lanyard/APIClient.h"
#include "Lanyard/OAuthTokenProvider.h"
#include "Lanyard/SecretStore.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QUrlQuery>

#include <memory>

namespace lanyardtest {

using testsupport::HttpsTestServer;

inline HttpsTestServer::Response json(const QByteArray& body, int status = 200) {
    return {status, {{"Content-Type", "application/json"}}, body, true};
}

inline HttpsTestServer::Response redirect(const QUrl& to, int status = 302) {
    return {status, {{"Location", to.toString(QUrl::FullyEncoded).toUtf8()}}, {}, true};
}

// The form parameters of a token request body, decoded, in order.
inline QList<QPair<QString, QString>> formFields(const QByteArray& body) {
    // The body is split before anything is decoded, so an encoded separator stays inside its
    // value: "a=x%26y" gives one pair, a and "x&y". Only the first equals sign divides a pair. A
    // plus sign is not turned into a space.
    QList<QPair<QString, QString>> fields;
    for (const QByteArray& pair : body.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        fields.append({QString::fromUtf8(QByteArray::fromPercentEncoding(pair.left(equals))),
                       QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(equals + 1)))});
    }
    return fields;
}

// Gives the first match only, so a repeated name goes unnoticed here; count formFields() to rule
// that out. An absent name gives nullopt, a present but empty one an empty text.
inline std::optional<QString> field(const QByteArray& body, const QString& name) {
    for (const auto& [key, value] : formFields(body))
        if (key == name)
            return value;
    return std::nullopt;
}

// A fetch client on a fresh network manager, an in-memory secret store and a token provider
// with a clock the test sets, talking to a local https server (and, when asked, a plain
// http one) that trust each other only inside this process.
class LanyardHttpTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        ASSERT_TRUE(plain.start()) << plain.error().toStdString();
        // This default is process-wide and applies to requests that carry no TLS configuration of
        // their own, so it has to be in place before the first request.
        QSslConfiguration::setDefaultConfiguration(server.clientConfiguration());
        network = std::make_unique<QNetworkAccessManager>();
        secrets = std::make_shared<InMemorySecretStore>();
        // The provider treats a token as expired 30 seconds early. Its clock reads now at each
        // call, so changing the field takes effect at once.
        tokens = std::make_shared<OAuthTokenProvider>(network.get(), 30, [this] { return now; });
        client = std::make_unique<APIClient>(network.get(), secrets, tokens);
    }

    // Waits for the callback and expects it to have run exactly once by then. On a timeout the
    // test fails and a default outcome is returned. A null using_ means the fixture's own client.
    FetchOutcome fetch(const QString& url, const CredentialProfile& profile,
                       const QList<HeaderField>& extra = {}, const QList<QueryParam>& query = {},
                       APIClient* using_ = nullptr) {
        std::optional<FetchOutcome> outcome;
        int calls = 0;
        (using_ ? using_ : client.get())->fetch(url, profile, extra, query, [&](const FetchOutcome& done) {
            outcome = done;
            ++calls;
        });
        EXPECT_TRUE(testsupport::waitFor([&] { return outcome.has_value(); }, 20000));
        EXPECT_EQ(calls, 1);
        return outcome.value_or(FetchOutcome{});
    }

    TokenOutcome token(const QString& key, const OAuth2Config& config, const QString& secret) {
        std::optional<TokenOutcome> outcome;
        tokens->token(key, config, secret, [&](const TokenOutcome& done) { outcome = done; });
        EXPECT_TRUE(testsupport::waitFor([&] { return outcome.has_value(); }, 20000));
        return outcome.value_or(TokenOutcome{});
    }

    CredentialProfile profile(AuthMethod auth, QList<HeaderField> headers = {}) {
        return CredentialProfile{QUuid::createUuid(), QStringLiteral("p"), std::move(auth),
                                 std::move(headers)};
    }

    // The account is derived from the profile's id and the kind, so the fetch must use this same
    // profile or a copy with its id.
    void storeSecret(const CredentialProfile& owner, SecretKind kind, const QString& secret) {
        secrets->setSecret(secret, owner.secretAccount(kind));
    }

    static HeaderField header(const QString& name, const QString& value, bool enabled = true) {
        return HeaderField{QUuid::createUuid(), name, value, enabled};
    }

    OAuth2Config oauthConfig(const QString& tokenPath = QStringLiteral("/token")) {
        OAuth2Config config;
        config.clientID = QStringLiteral("client");
        config.tokenURL = server.url(tokenPath);
        return config;
    }

    // Members are destroyed in reverse order, so the client and token provider go before the
    // network manager they point to.
    HttpsTestServer server;
    HttpsTestServer plain{HttpsTestServer::Scheme::http};
    QDateTime now = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    std::unique_ptr<QNetworkAccessManager> network;
    std::shared_ptr<InMemorySecretStore> secrets;
    std::shared_ptr<OAuthTokenProvider> tokens;
    std::unique_ptr<APIClient> client;
};

} // namespace lanyardtest
