/*
 * Turns authentication methods and their OAuth settings into JSON and back, and maps the secret
 * and placement enums to fixed texts. Writing runs from AuthMethod::toJson through
 * OAuth2Config::toJson to the row helper; reading takes the matching path and gives up at the
 * first bad value, so a half-read object is never returned. The enum texts and case names are the
 * stored form: changing one makes existing data unreadable or points a secret at another keyring
 * account.
 */
#include "Lanyard/AuthMethod.h"

#include "Lanyard/JsonRead.h"

#include <QJsonArray>

using lanyardjson::member;

QString rawValue(SecretKind kind) {
    switch (kind) {
    case SecretKind::password:
        return QStringLiteral("password");
    case SecretKind::token:
        return QStringLiteral("token");
    case SecretKind::apiKey:
        return QStringLiteral("apiKey");
    case SecretKind::clientSecret:
        return QStringLiteral("clientSecret");
    }
    // Reached only by a value outside the enumerators; leaving out a default label lets the
    // compiler warn when a new kind has no text.
    return {};
}

// Searches through rawValue, so the texts are spelled in one place. A new kind must also join this
// list, or its text is written but never read back.
std::optional<SecretKind> secretKindFromRawValue(const QString& text) {
    for (SecretKind kind :
         {SecretKind::password, SecretKind::token, SecretKind::apiKey, SecretKind::clientSecret})
        if (rawValue(kind) == text)
            return kind;
    return std::nullopt;
}

// Anything but basicAuthHeader is written as "requestBody", so a third placement would need its
// own branch here as well as an entry in allSecretPlacements().
QString rawValue(SecretPlacement placement) {
    return placement == SecretPlacement::basicAuthHeader ? QStringLiteral("basicAuthHeader")
                                                         : QStringLiteral("requestBody");
}

std::optional<SecretPlacement> secretPlacementFromRawValue(const QString& text) {
    for (SecretPlacement placement : allSecretPlacements())
        if (rawValue(placement) == text)
            return placement;
    return std::nullopt;
}

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. Reading a placement searches this list, so one left out of it cannot be read.
const QList<SecretPlacement>& allSecretPlacements() {
    static const QList<SecretPlacement> all{SecretPlacement::basicAuthHeader, SecretPlacement::requestBody};
    return all;
}

namespace {

QJsonArray rowsToJson(const QList<HeaderField>& rows) {
    QJsonArray array;
    for (const HeaderField& row : rows)
        array.append(row.toJson());
    return array;
}

// Every element must read as a row.
std::optional<QList<HeaderField>> rowsFromJson(const QJsonValue& value) {
    if (!value.isArray())
        return std::nullopt;
    QList<HeaderField> rows;
    for (const QJsonValue& element : value.toArray()) {
        std::optional<HeaderField> row = HeaderField::fromJson(element);
        if (!row)
            return std::nullopt;
        rows.append(std::move(*row));
    }
    return rows;
}

// False means only that the member has the wrong type. When it is absent or null, `field` keeps
// what it held: without "tokenPrefix" the prefix stays "Bearer", while a stored "" replaces it
// with an empty one.
bool readText(const QJsonObject& object, const QString& name, QString& field) {
    if (const auto value = member(object, name)) {
        if (!value->isString())
            return false;
        field = value->toString();
    }
    return true;
}

} // namespace

// The token URL is written fully encoded because fromJson parses it in strict mode, which refuses
// characters that a decoded form could contain.
QJsonObject OAuth2Config::toJson() const {
    return QJsonObject{{QStringLiteral("clientID"), clientID},
                       {QStringLiteral("tokenURL"), tokenURL.toString(QUrl::FullyEncoded)},
                       {QStringLiteral("scopes"), QJsonArray::fromStringList(scopes)},
                       {QStringLiteral("sendScope"), sendScope},
                       {QStringLiteral("secretPlacement"), rawValue(secretPlacement)},
                       {QStringLiteral("tokenName"), tokenName},
                       {QStringLiteral("tokenPrefix"), tokenPrefix},
                       {QStringLiteral("tokenRequestHeaders"), rowsToJson(tokenRequestHeaders)},
                       {QStringLiteral("tokenRequestParams"), rowsToJson(tokenRequestParams)}};
}

std::optional<OAuth2Config> OAuth2Config::fromJson(const QJsonValue& json) {
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    // Starts from the defaults in the declaration; each block below overwrites its field only when
    // the member is present.
    OAuth2Config config;
    if (!readText(object, QStringLiteral("clientID"), config.clientID) ||
        !readText(object, QStringLiteral("tokenName"), config.tokenName) ||
        !readText(object, QStringLiteral("tokenPrefix"), config.tokenPrefix))
        return std::nullopt;
    if (const auto url = member(object, QStringLiteral("tokenURL"))) {
        // An absent URL keeps the default, but an empty text fails the configuration.
        if (!url->isString() || url->toString().isEmpty())
            return std::nullopt;
        // Strict mode reports a malformed URL as invalid, where the default tolerant mode would
        // quietly repair some mistakes and store a different text from the one read.
        const QUrl parsed(url->toString(), QUrl::StrictMode);
        if (!parsed.isValid())
            return std::nullopt;
        config.tokenURL = parsed;
    }
    if (const auto scopes = member(object, QStringLiteral("scopes"))) {
        if (!scopes->isArray())
            return std::nullopt;
        for (const QJsonValue& scope : scopes->toArray()) {
            if (!scope.isString())
                return std::nullopt;
            config.scopes.append(scope.toString());
        }
    }
    if (const auto sendScope = member(object, QStringLiteral("sendScope"))) {
        if (!sendScope->isBool())
            return std::nullopt;
        config.sendScope = sendScope->toBool();
    }
    if (const auto placement = member(object, QStringLiteral("secretPlacement"))) {
        // A value that is not a string and a string that names no placement both end as nullopt,
        // so the one check below covers both.
        const std::optional<SecretPlacement> parsed =
            placement->isString() ? secretPlacementFromRawValue(placement->toString()) : std::nullopt;
        if (!parsed)
            return std::nullopt;
        config.secretPlacement = *parsed;
    }
    // Each pair carries a pointer to a field of `config`, so the assignment in the loop reaches
    // the configuration although the pair itself is a copy.
    for (auto [key, field] : {std::pair{QStringLiteral("tokenRequestHeaders"), &config.tokenRequestHeaders},
                              std::pair{QStringLiteral("tokenRequestParams"), &config.tokenRequestParams}}) {
        if (const auto rows = member(object, key)) {
            std::optional<QList<HeaderField>> parsed = rowsFromJson(*rows);
            if (!parsed)
                return std::nullopt;
            *field = std::move(*parsed);
        }
    }
    return config;
}

namespace {

// The order must match both Kind and the alternatives of Payload, because kind() casts the
// variant's index and these names are looked up by that number. For example, ApiKey is alternative
// 3, Kind::apiKey is 3 and caseNames[3] is "apiKey".
const char* const caseNames[] = {"none", "basic", "bearerToken", "apiKey", "oauth2ClientCredentials"};

} // namespace

// These texts are for display and are kept apart from caseNames, so rewording one does not affect
// stored data.
QString AuthMethod::title(Kind kind) {
    switch (kind) {
    case Kind::none:
        return QStringLiteral("None");
    case Kind::basic:
        return QStringLiteral("Basic (username / password)");
    case Kind::bearerToken:
        return QStringLiteral("Bearer token");
    case Kind::apiKey:
        return QStringLiteral("API key header");
    case Kind::oauth2ClientCredentials:
        return QStringLiteral("OAuth 2.0 (client credentials)");
    }
    return {};
}

QString AuthMethod::title() const {
    return title(kind());
}

// An empty list means the method needs no secret.
QList<SecretKind> AuthMethod::secretKinds() const {
    switch (kind()) {
    case Kind::none:
        return {};
    case Kind::basic:
        return {SecretKind::password};
    case Kind::bearerToken:
        return {SecretKind::token};
    case Kind::apiKey:
        return {SecretKind::apiKey};
    case Kind::oauth2ClientCredentials:
        return {SecretKind::clientSecret};
    }
    return {};
}

// Methods without settings keep an empty payload, so a bearer token becomes {"bearerToken": {}},
// while a basic method for "ann" becomes {"basic": {"username": "ann"}}.
QJsonObject AuthMethod::toJson() const {
    QJsonObject payload;
    if (const auto* basic = as<Basic>())
        payload.insert(QStringLiteral("username"), basic->username);
    else if (const auto* key = as<ApiKey>())
        payload.insert(QStringLiteral("headerName"), key->headerName);
    else if (const auto* oauth = as<OAuth2ClientCredentials>())
        payload.insert(QStringLiteral("_0"), oauth->config.toJson());
    return QJsonObject{{QLatin1String(caseNames[int(kind())]), payload}};
}

// `error` may be null and is left untouched on success, so callers should judge by the returned
// value.
std::optional<AuthMethod> AuthMethod::fromJson(const QJsonValue& json, QString* error) {
    auto fail = [error](const QString& why) -> std::optional<AuthMethod> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (!json.isObject())
        return fail(QStringLiteral("Expected an object."));
    const QJsonObject object = json.toObject();
    std::optional<Kind> found;
    int count = 0;
    // Counts the known case names and ignores other members. {"basic": {...}, "x": 1} counts 1 and
    // goes on; {"none": {}, "basic": {...}} counts 2 and fails, as does {} with 0. Past the check,
    // `found` surely holds the single match.
    for (int i = 0; i < int(std::size(caseNames)); ++i) {
        if (object.contains(QLatin1String(caseNames[i]))) {
            found = Kind(i);
            ++count;
        }
    }
    if (count != 1)
        return fail(QStringLiteral("Invalid number of keys found, expected one."));
    // A case name whose value is null was still counted above, and is refused here.
    const QJsonValue value = object.value(QLatin1String(caseNames[int(*found)]));
    if (!value.isObject())
        return fail(
            QStringLiteral("Expected an object for \"%1\".").arg(QLatin1String(caseNames[int(*found)])));
    const QJsonObject payload = value.toObject();
    // An absent member reads as an undefined value, which is not a string, so absent and mistyped
    // members fail alike. An empty string is accepted.
    auto requiredText = [&payload](const char* name) -> std::optional<QString> {
        const QJsonValue text = payload.value(QLatin1String(name));
        if (!text.isString())
            return std::nullopt;
        return text.toString();
    };
    // The first two cases take nothing from the payload, so extra members in it are ignored.
    switch (*found) {
    case Kind::none:
        return none();
    case Kind::bearerToken:
        return bearerToken();
    case Kind::basic:
        if (std::optional<QString> username = requiredText("username"))
            return basic(*username);
        return fail(QStringLiteral("\"username\" must be a string."));
    case Kind::apiKey:
        if (std::optional<QString> headerName = requiredText("headerName"))
            return apiKey(*headerName);
        return fail(QStringLiteral("\"headerName\" must be a string."));
    case Kind::oauth2ClientCredentials:
        // Checked separately to give its own message. A null "_0" passes this test but fails in
        // OAuth2Config::fromJson, whereas {} succeeds with every default.
        if (!payload.contains(QStringLiteral("_0")))
            return fail(QStringLiteral("\"_0\" is missing."));
        if (std::optional<OAuth2Config> config = OAuth2Config::fromJson(payload.value(QStringLiteral("_0"))))
            return oauth2ClientCredentials(std::move(*config));
        return fail(QStringLiteral("\"_0\" is not a valid OAuth 2.0 configuration."));
    }
    return fail({});
}
