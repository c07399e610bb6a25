#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <optional>

// Small readers shared by the records' JSON forms. A member that is absent or null is
// "missing"; a member of the wrong type is a failure, which the callers pass up.
namespace lanyardjson {

// The member's value, or nothing when it is absent or null.
inline std::optional<QJsonValue> member(const QJsonObject& object, const QString& name) {
    const QJsonValue value = object.value(name);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return value;
}

// A UUID written in its standard 36-character form, upper- or lower-case digits, nothing else.
std::optional<QUuid> uuidFromText(const QString& text);
// The standard upper-case form of `id` (36 characters, no braces).
QString uuidText(const QUuid& id);

} // namespace lanyardjson
