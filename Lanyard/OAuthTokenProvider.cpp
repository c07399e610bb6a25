/*
 * Answers a token request from the cache, or posts a client-credentials form and caches what comes
 * back. token() tries the cache, checks that the URL may carry secrets, builds headers and form
 * parameters, then starts an exchange whose callback checks the answer in turn: transport failure,
 * status, JSON, token field. The callback holds the shared cache, a copy of the clock and the key,
 * but not the provider, so it still works once the provider is gone. Requests in flight are not
 * recorded, so two calls made before the first answer each send their own.
 */
#include "Lanyard/OAuthTokenProvider.h"

#include "HttpCore/HttpExchange.h"
#include "HttpCore/HttpRules.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QStringDecoder>
#include <QTimer>

#include <cmath>

namespace {

// Rows that are not usable are not sent either, so changing one leaves the digest, and with it the
// cached token, as it was.
QJsonArray usableRows(const QList<HeaderField>& rows) {
    QJsonArray array;
    for (const HeaderField& row : rows)
        if (row.isUsable())
            array.append(QJsonArray{row.name, row.value});
    return array;
}

// For error bodies: bytes that are not valid UTF-8 give an empty text, so the message shows the
// status alone instead of garbled characters. Being stateless, the decoder also counts a sequence
// cut off at the end as an error.
QString utf8OrEmpty(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    return decoder.hasError() ? QString() : text;
}

// The token's lifetime in seconds from "expires_in": an integer as it is, another number
// truncated toward zero and clamped, 3600 when absent or not a number.
qint64 lifetimeSeconds(const QJsonValue& expiresIn) {
    // A number sent as text, such as "7200", also gets the default of 3600.
    if (!expiresIn.isDouble())
        return 3600;
    const double seconds = std::trunc(expiresIn.toDouble());
    const double limit = double(OAuthTokenProvider::maxLifetimeSeconds);
    // The range is checked while the value is still a double, because converting something like
    // 1e300 to qint64 is undefined. That value becomes 316,224,000 seconds, ten years of 366 days.
    if (!(seconds > -limit))
        return -OAuthTokenProvider::maxLifetimeSeconds;
    if (!(seconds < limit))
        return OAuthTokenProvider::maxLifetimeSeconds;
    return qint64(seconds);
}

// A request that fails before it is sent still completes later, never inside token().
void completeLater(QNetworkAccessManager* context, OAuthTokenProvider::Completion done,
                   TokenOutcome outcome) {
    // The network manager is the timer's context: if it is destroyed first, `done` is not called.
    QTimer::singleShot(0, context, [done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
}

} // namespace

OAuthTokenProvider::OAuthTokenProvider(QNetworkAccessManager* network, double expiryLeeway, Clock now)
    : m_network(network), m_expiryLeeway(expiryLeeway),
      m_now(now ? std::move(now) : Clock([] { return QDateTime::currentDateTimeUtc(); })),
      m_cache(std::make_shared<QHash<QString, CachedToken>>()) {}

OAuthTokenProvider::~OAuthTokenProvider() = default;

QString OAuthTokenProvider::entryKey(const QString& cacheKey, const OAuth2Config& config,
                                     const QString& clientSecret) {
    // Whatever changes the token request has to be listed here, or a changed configuration would
    // find the old token. The JSON array keeps the fields apart, so the scopes "a" and "b" differ
    // from a single scope "a b". Hashing keeps the client secret from standing readable in the
    // cache key.
    const QJsonArray request{config.tokenURL.toString(QUrl::FullyEncoded),
                             config.clientID,
                             clientSecret,
                             QJsonArray::fromStringList(config.scopes),
                             config.sendScope,
                             rawValue(config.secretPlacement),
                             config.tokenName,
                             usableRows(config.tokenRequestHeaders),
                             usableRows(config.tokenRequestParams)};
    const QByteArray digest = QCryptographicHash::hash(QJsonDocument(request).toJson(QJsonDocument::Compact),
                                                       QCryptographicHash::Sha256);
    return cacheKey + QLatin1Char('|') + QString::fromLatin1(digest.toHex());
}

void OAuthTokenProvider::invalidate(const QString& cacheKey) {
    // The separator is part of the prefix, so invalidating "api" leaves the entries of "api2"
    // alone.
    const QString prefix = cacheKey + QLatin1Char('|');
    m_cache->removeIf([&prefix](const auto& entry) { return entry.key().startsWith(prefix); });
}

void OAuthTokenProvider::reject(const QString& cacheKey, const QString& token) {
    const QString prefix = cacheKey + QLatin1Char('|');
    m_cache->removeIf([&prefix, &token](const auto& entry) {
        return entry.key().startsWith(prefix) && entry.value().token == token;
    });
}

QByteArray OAuthTokenProvider::formEncode(const QString& text) {
    // Letters, digits and "-._~" are kept by Qt itself, the listed characters by request. A space
    // becomes %20, not a plus sign: "a b&c=1+2" gives "a%20b%26c%3D1%2B2".
    return QUrl::toPercentEncoding(text, QByteArrayLiteral("!$'()*,;:@/?"));
}

QPointer<HttpExchange> OAuthTokenProvider::token(const QString& cacheKey, const OAuth2Config& config,
                                                 const QString& clientSecret, Completion done) {
    const QString key = entryKey(cacheKey, config, clientSecret);
    if (const auto it = m_cache->constFind(key); it != m_cache->constEnd()) {
        const double remaining = double(m_now().msecsTo(it->expiresAt)) / 1000.0;
        // With the default leeway of 30, a token with exactly 30 seconds left is requested anew.
        // The old entry stays until the new token overwrites it under the same key.
        if (remaining > m_expiryLeeway) {
            // The outcome holds its own copy of the token, so `done` may invalidate the cache
            // entry during the call.
            done(TokenOutcome{it->token, std::nullopt});
            return nullptr;
        }
    }

    if (!HttpRules::mayCarrySecrets(config.tokenURL)) {
        completeLater(m_network, std::move(done),
                      {std::nullopt, LanyardError::withCode(LanyardError::Code::insecureTransport)});
        return nullptr;
    }
    HeaderList headers;
    headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded"));
    headers.set(QStringLiteral("Accept"), QStringLiteral("application/json"));
    for (const HeaderField& row : config.tokenRequestHeaders)
        if (row.isUsable())
            headers.set(row.name, row.value);

    QList<QPair<QString, QString>> parameters;
    // Replaces an existing parameter where it stands, so each name is sent once. Names are
    // compared with case.
    auto setParameter = [&parameters](const QString& name, const QString& value) {
        for (auto& parameter : parameters) {
            if (parameter.first == name) {
                parameter.second = value;
                return;
            }
        }
        parameters.append({name, value});
    };
    setParameter(QStringLiteral("grant_type"), QStringLiteral("client_credentials"));
    if (config.sendScope && !config.scopes.isEmpty())
        setParameter(QStringLiteral("scope"), config.scopes.join(QLatin1Char(' ')));
    // Coming after the defaults, a row named "scope" or "grant_type" replaces the value set above.
    for (const HeaderField& row : config.tokenRequestParams)
        if (row.isUsable())
            setParameter(row.name, row.value);
    // The client's id and secret are set last, so in the body no configured row can take their
    // place.
    if (config.secretPlacement == SecretPlacement::requestBody) {
        setParameter(QStringLiteral("client_id"), config.clientID);
        setParameter(QStringLiteral("client_secret"), clientSecret);
    } else {
        headers.set(
            QStringLiteral("Authorization"),
            QStringLiteral("Basic ") +
                QString::fromLatin1((config.clientID + QLatin1Char(':') + clientSecret).toUtf8().toBase64()));
    }

    // The exchange refuses bad header names and values before anything is sent; the request
    // follows no redirect, so the client secret stays with the configured URL.
    HttpRequest request;
    request.url = config.tokenURL;
    request.method = QByteArrayLiteral("POST");
    request.headers = headers;
    // Pairs are joined in the order they were first set, for example
    // "grant_type=client_credentials&scope=a%20b".
    for (const auto& [name, value] : parameters) {
        if (!request.body.isEmpty())
            request.body += '&';
        request.body += formEncode(name) + '=' + formEncode(value);
    }
    request.maxBodyBytes = LanyardError::maxBodyBytes();

    return HttpExchange::start(
        m_network, std::move(request),
        [cache = m_cache, now = m_now, key, tokenName = config.tokenName,
         done = std::move(done)](const HttpExchangeResult& result) {
            if (result.failure) {
                done({std::nullopt, LanyardError::fromExchange(*result.failure)});
                return;
            }
            const HttpAnswer& answer = *result.answer;
            if (answer.status < 200 || answer.status > 299) {
                done({std::nullopt,
                      LanyardError::tokenRequestFailed(answer.status, utf8OrEmpty(answer.body))});
                return;
            }
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(answer.body, &error);
            if (error.error != QJsonParseError::NoError) {
                done({std::nullopt,
                      LanyardError::withCode(LanyardError::Code::invalidJSON, error.errorString())});
                return;
            }
            // For a JSON array, object() is empty and the lookup finds nothing, so it ends in the
            // same error as a missing, empty or non-text token.
            const QJsonValue token = document.object().value(tokenName);
            if (!document.isObject() || !token.isString() || token.toString().isEmpty()) {
                done({std::nullopt, LanyardError::tokenFieldMissing(tokenName)});
                return;
            }
            const qint64 lifetime = lifetimeSeconds(document.object().value(QStringLiteral("expires_in")));
            // The lifetime counts from the arrival of the answer. With a lifetime of 3600 and a
            // leeway of 30 the token is reused for just under 3570 seconds; with a lifetime of 20
            // it is stored but the next call asks again. Storing it before `done` lets a token()
            // call made inside the completion find it.
            cache->insert(key, CachedToken{token.toString(), now().addSecs(lifetime)});
            done({token.toString(), std::nullopt});
        });
}
