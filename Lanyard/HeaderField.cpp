/*
 * Decides which rows count as named and which headers count as credentials, and turns rows to and
 * from JSON. HeaderField and QueryParam share one writer and one reader, so a change to either
 * helper alters both formats.
 */
#include "Lanyard/HeaderField.h"

#include "Lanyard/JsonRead.h"

using lanyardjson::member;

bool hasUsableName(const QString& name) {
    // A tab is a control character in Unicode, so it is tested apart from the spaces. A name of
    // spaces and tabs gives false, while "a " or a lone line break gives true.
    for (const QChar c : name)
        if (c != QLatin1Char('\t') && c.category() != QChar::Separator_Space)
            return true;
    return false;
}

bool isCredentialHeader(const QString& name) {
    // The whole name is compared: "accept" is no credential, but "Accept-Language" is one.
    return name.compare(QLatin1String("Accept"), Qt::CaseInsensitive) != 0;
}

namespace {

QJsonObject rowToJson(const QUuid& id, const QString& name, const QString& value, bool isEnabled) {
    return QJsonObject{{QStringLiteral("id"), lanyardjson::uuidText(id)},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("value"), value},
                       {QStringLiteral("isEnabled"), isEnabled}};
}

template <typename Row> std::optional<Row> rowFromJson(const QJsonValue& json) {
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    // Row must declare id, name, value and isEnabled in this order. {"name": "X"} yields a fresh
    // id, an empty value and an enabled row; {"id": 5} yields nothing.
    Row row{QUuid::createUuid(), {}, {}, true};
    if (const auto id = member(object, QStringLiteral("id"))) {
        const std::optional<QUuid> parsed =
            id->isString() ? lanyardjson::uuidFromText(id->toString()) : std::nullopt;
        if (!parsed)
            return std::nullopt;
        row.id = *parsed;
    }
    for (auto [key, field] :
         {std::pair{QStringLiteral("name"), &row.name}, std::pair{QStringLiteral("value"), &row.value}}) {
        if (const auto text = member(object, key)) {
            if (!text->isString())
                return std::nullopt;
            *field = text->toString();
        }
    }
    if (const auto enabled = member(object, QStringLiteral("isEnabled"))) {
        if (!enabled->isBool())
            return std::nullopt;
        row.isEnabled = enabled->toBool();
    }
    return row;
}

} // namespace

QJsonObject HeaderField::toJson() const {
    return rowToJson(id, name, value, isEnabled);
}

std::optional<HeaderField> HeaderField::fromJson(const QJsonValue& value) {
    return rowFromJson<HeaderField>(value);
}

QJsonObject QueryParam::toJson() const {
    return rowToJson(id, name, value, isEnabled);
}

std::optional<QueryParam> QueryParam::fromJson(const QJsonValue& value) {
    return rowFromJson<QueryParam>(value);
}
