#pragma once

#include "Lanyard/AuthMethod.h"
#include "Lanyard/LanyardError.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class HttpExchange;
class QNetworkAccessManager;

// An access token, or why there is none.
struct TokenOutcome {
    std::optional<QString> token;
    std::optional<LanyardError> error;
};

// Obtains access tokens by the OAuth 2.0 client-credentials grant and keeps each until it is
// within `expiryLeeway` seconds of its expiry. Lives on the thread of its network manager
// (the main thread), where its operations run one at a time.
//
// Tokens are cached under the caller's key together with a digest of everything that makes
// the token request (token URL, client id and secret, scopes, placement, token name, extra
// headers and parameters), so a changed secret or configuration never reuses an old token.
// Token requests follow no redirect (the client secret stays with the configured URL) and are
// refused over plain http except to this computer.
class OAuthTokenProvider {
public:
    using Clock = std::function<QDateTime()>;
    using Completion = std::function<void(const TokenOutcome&)>;
    // Lifetimes beyond this (or below its negative) are clamped.
    static constexpr qint64 maxLifetimeSeconds = 10LL * 366 * 24 * 3600;

    explicit OAuthTokenProvider(QNetworkAccessManager* network, double expiryLeeway = 30, Clock now = {});
    ~OAuthTokenProvider();

    // Completes with a cached token at once, inside this call, or later after a token request.
    // The returned exchange (null when the cache answered) may be cancelled; `done` then gets
    // `cancelled`.
    QPointer<HttpExchange> token(const QString& cacheKey, const OAuth2Config& config,
                                 const QString& clientSecret, Completion done);
    // Forgets every token cached under `cacheKey`.
    void invalidate(const QString& cacheKey);
    // Forgets `token` if it is still cached under `cacheKey` (an API refused it); a newer token
    // cached meanwhile stays.
    void reject(const QString& cacheKey, const QString& token);

    // The form encoding of one name or value: RFC 3986 query characters except & + = kept,
    // everything else percent-encoded with upper-case digits.
    static QByteArray formEncode(const QString& text);

private:
    struct CachedToken {
        QString token;
        QDateTime expiresAt;
    };
    static QString entryKey(const QString& cacheKey, const OAuth2Config& config, const QString& clientSecret);

    QNetworkAccessManager* m_network;
    double m_expiryLeeway;
    Clock m_now;
    // Shared with requests in flight, which may outlive the provider.
    std::shared_ptr<QHash<QString, CachedToken>> m_cache;
};
