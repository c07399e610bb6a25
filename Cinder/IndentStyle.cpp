/*
 * Turns an indentation into jq arguments, a stored JSON object and a hash, and reads the stored
 * object back. Reading checks the shape step by step and gives nothing at the first mismatch; a
 * tab, or a count from -1 to 7, comes back equal to what was stored.
 */
#include "Cinder/IndentStyle.h"

#include <QHash>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

QStringList IndentStyle::argFlags() const {
    if (kind == Kind::tab)
        return {QStringLiteral("--tab")};
    if (count == 2)
        return {};
    return {QStringLiteral("--indent"), QString::number(count)};
}

QJsonObject IndentStyle::toJson() const {
    if (kind == Kind::tab)
        return {{QStringLiteral("tab"), QJsonObject()}};
    return {{QStringLiteral("spaces"), QJsonObject{{QStringLiteral("_0"), count}}}};
}

std::optional<IndentStyle> IndentStyle::fromJson(const QJsonValue& value, QString* error) {
    auto fail = [error](const QString& message) -> std::optional<IndentStyle> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    if (!value.isObject())
        return fail(QStringLiteral("Expected an object for the indentation."));
    const QJsonObject object = value.toObject();
    const bool hasSpaces = object.contains(QLatin1String("spaces"));
    const bool hasTab = object.contains(QLatin1String("tab"));
    // Equal flags mean that neither key is there or both are; other keys are not looked at.
    if (hasSpaces == hasTab)
        return fail(QStringLiteral("Invalid number of keys found, expected one."));
    if (hasTab) {
        if (!object.value(QLatin1String("tab")).isObject())
            return fail(QStringLiteral("Expected an object under \"tab\"."));
        return tab();
    }
    const QJsonValue payload = object.value(QLatin1String("spaces"));
    const QJsonValue n = payload.toObject().value(QLatin1String("_0"));
    const double d = n.toDouble();
    if (!payload.isObject() || !n.isDouble() || d != std::trunc(d))
        return fail(QStringLiteral("Expected an integer under \"spaces\"._0."));
    // A stored 12 becomes 7 and -5 becomes -1; clamping the double first keeps the cast to int in
    // range.
    return spaces(int(std::clamp(d, -1.0, 7.0)));
}

size_t qHash(const IndentStyle& style, size_t seed) noexcept {
    // Equality ignores the count of a tab, so the hash must too: tabs share one fixed value.
    return style.isTab() ? qHash(-1000, seed) : qHash(style.count, seed);
}
