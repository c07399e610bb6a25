#pragma once

#include "Lanyard/HeaderField.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <variant>

// The secrets a credential profile can own. Their texts name the keyring accounts
// ("<profile id>.<text>") and appear in the message for a missing secret.
enum class SecretKind { password, token, apiKey, clientSecret };

QString rawValue(SecretKind kind);
// The kind whose text is exactly `text` (case-sensitive), or nothing.
std::optional<SecretKind> secretKindFromRawValue(const QString& text);

// Where the client id and secret travel in an OAuth 2.0 token request.
enum class SecretPlacement { basicAuthHeader, requestBody };

QString rawValue(SecretPlacement placement);
std::optional<SecretPlacement> secretPlacementFromRawValue(const QString& text);
const QList<SecretPlacement>& allSecretPlacements();

// The settings of the OAuth 2.0 client-credentials method. The client secret is not here:
// it is the profile's secret of kind clientSecret.
struct OAuth2Config {
    QString clientID;
    QUrl tokenURL = QUrl(QStringLiteral("https://"));
    QStringList scopes;
    bool sendScope = true;
    SecretPlacement secretPlacement = SecretPlacement::basicAuthHeader;
    QString tokenName = QStringLiteral("access_token");
    QString tokenPrefix = QStringLiteral("Bearer");
    QList<HeaderField> tokenRequestHeaders;
    QList<HeaderField> tokenRequestParams;

    // All nine members, also empty ones.
    QJsonObject toJson() const;
    // Absent or null members take their defaults; a member of the wrong type, a token URL that
    // does not parse, or one bad row fails the whole configuration.
    static std::optional<OAuth2Config> fromJson(const QJsonValue& value);

    bool operator==(const OAuth2Config&) const = default;
};

// How a credential profile authenticates a fetch.
class AuthMethod {
public:
    enum class Kind { none, basic, bearerToken, apiKey, oauth2ClientCredentials };

    struct None {
        bool operator==(const None&) const = default;
    };
    struct Basic {
        QString username;
        bool operator==(const Basic&) const = default;
    };
    struct BearerToken {
        bool operator==(const BearerToken&) const = default;
    };
    struct ApiKey {
        QString headerName;
        bool operator==(const ApiKey&) const = default;
    };
    struct OAuth2ClientCredentials {
        OAuth2Config config;
        bool operator==(const OAuth2ClientCredentials&) const = default;
    };
    using Payload = std::variant<None, Basic, BearerToken, ApiKey, OAuth2ClientCredentials>;

    AuthMethod() = default;
    AuthMethod(Payload payload) : m_payload(std::move(payload)) {}

    static AuthMethod none() { return AuthMethod(None{}); }
    static AuthMethod basic(QString username) { return AuthMethod(Basic{std::move(username)}); }
    static AuthMethod bearerToken() { return AuthMethod(BearerToken{}); }
    static AuthMethod apiKey(QString headerName) { return AuthMethod(ApiKey{std::move(headerName)}); }
    static AuthMethod oauth2ClientCredentials(OAuth2Config config) {
        return AuthMethod(OAuth2ClientCredentials{std::move(config)});
    }

    Kind kind() const { return Kind(m_payload.index()); }
    const Payload& payload() const { return m_payload; }
    // The payload of one case, or null for another case.
    template <typename Case> const Case* as() const { return std::get_if<Case>(&m_payload); }

    // The user-facing name of the method ("Basic (username / password)", ...).
    QString title() const;
    static QString title(Kind kind);
    // The secrets the method needs: at most one.
    QList<SecretKind> secretKinds() const;

    // An object with one member named after the case, holding the payload's object.
    QJsonObject toJson() const;
    // Fails unless exactly one member names a case; `error` receives why.
    static std::optional<AuthMethod> fromJson(const QJsonValue& value, QString* error = nullptr);

    bool operator==(const AuthMethod&) const = default;

private:
    Payload m_payload;
};
