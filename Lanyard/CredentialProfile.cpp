/*
 * Converts credential profiles and saved requests to and from JSON, with different policies on
 * gaps. A profile needs all its members, while a saved request fills absent or null ones with
 * defaults; in both, a wrong type or one bad row rejects the whole record. Failure is reported as
 * an empty optional, which lets LenientArray::decodeWithReport drop and count that element and
 * carry on with the next.
 */
#include "Lanyard/CredentialProfile.h"

#include "Lanyard/JsonRead.h"

#include <QJsonArray>

using lanyardjson::member;

namespace {

template <typename Row> QJsonArray rowsToJson(const QList<Row>& rows) {
    QJsonArray array;
    for (const Row& row : rows)
        array.append(row.toJson());
    return array;
}

// Row must offer a static fromJson returning an optional; HeaderField and QueryParam are both read
// through here. An empty array gives an empty list, not a failure.
template <typename Row> std::optional<QList<Row>> rowsFromJson(const QJsonValue& value) {
    if (!value.isArray())
        return std::nullopt;
    QList<Row> rows;
    for (const QJsonValue& element : value.toArray()) {
        std::optional<Row> row = Row::fromJson(element);
        if (!row)
            return std::nullopt;
        rows.append(std::move(*row));
    }
    return rows;
}

std::optional<QUuid> uuidFromJson(const QJsonValue& value) {
    if (!value.isString())
        return std::nullopt;
    return lanyardjson::uuidFromText(value.toString());
}

} // namespace

// The account depends on the id and the kind's text alone, so renaming a profile keeps its secrets
// reachable, while giving it a new id does not.
QString CredentialProfile::secretAccount(SecretKind kind) const {
    return lanyardjson::uuidText(id) + QLatin1Char('.') + rawValue(kind);
}

QJsonObject CredentialProfile::toJson() const {
    return QJsonObject{{QStringLiteral("id"), lanyardjson::uuidText(id)},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("auth"), auth.toJson()},
                       {QStringLiteral("headers"), rowsToJson(headers)}};
}

std::optional<CredentialProfile> CredentialProfile::fromJson(const QJsonValue& json) {
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    // value() yields an undefined value for an absent member, which fails the type checks below;
    // that makes every member required without a separate test for presence.
    const std::optional<QUuid> id = uuidFromJson(object.value(QStringLiteral("id")));
    const QJsonValue name = object.value(QStringLiteral("name"));
    if (!id || !name.isString())
        return std::nullopt;
    std::optional<AuthMethod> auth = AuthMethod::fromJson(object.value(QStringLiteral("auth")));
    if (!auth)
        return std::nullopt;
    std::optional<QList<HeaderField>> headers =
        rowsFromJson<HeaderField>(object.value(QStringLiteral("headers")));
    if (!headers)
        return std::nullopt;
    return CredentialProfile{*id, name.toString(), std::move(*auth), std::move(*headers)};
}

QJsonObject SavedRequest::toJson() const {
    QJsonObject object{{QStringLiteral("id"), lanyardjson::uuidText(id)},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("url"), url},
                       {QStringLiteral("queryParams"), rowsToJson(queryParams)},
                       {QStringLiteral("headers"), rowsToJson(headers)}};
    // Omitting the member reads back as no credential, since fromJson starts with none.
    if (credentialID)
        object.insert(QStringLiteral("credentialID"), lanyardjson::uuidText(*credentialID));
    return object;
}

std::optional<SavedRequest> SavedRequest::fromJson(const QJsonValue& json) {
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    // A record without an id gets a random one, so reading the same bytes twice gives two
    // different ids until the request is saved with one.
    SavedRequest request{QUuid::createUuid(), {}, {}, {}, {}, std::nullopt};
    if (const auto id = member(object, QStringLiteral("id"))) {
        const std::optional<QUuid> parsed = uuidFromJson(*id);
        if (!parsed)
            return std::nullopt;
        request.id = *parsed;
    }
    // The pointers lead into `request`, so one loop fills both texts; an absent one stays empty.
    for (auto [key, field] :
         {std::pair{QStringLiteral("name"), &request.name}, std::pair{QStringLiteral("url"), &request.url}}) {
        if (const auto text = member(object, key)) {
            if (!text->isString())
                return std::nullopt;
            *field = text->toString();
        }
    }
    if (const auto rows = member(object, QStringLiteral("queryParams"))) {
        std::optional<QList<QueryParam>> parsed = rowsFromJson<QueryParam>(*rows);
        if (!parsed)
            return std::nullopt;
        request.queryParams = std::move(*parsed);
    }
    if (const auto rows = member(object, QStringLiteral("headers"))) {
        std::optional<QList<HeaderField>> parsed = rowsFromJson<HeaderField>(*rows);
        if (!parsed)
            return std::nullopt;
        request.headers = std::move(*parsed);
    }
    // A malformed id fails the request instead of silently detaching it from its credential.
    if (const auto credential = member(object, QStringLiteral("credentialID"))) {
        const std::optional<QUuid> parsed = uuidFromJson(*credential);
        if (!parsed)
            return std::nullopt;
        request.credentialID = *parsed;
    }
    return request;
}
