#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <optional>

// True when `name`, without blanks (Unicode space separators and tabs) at either end, is
// not empty. Line breaks are not blanks.
bool hasUsableName(const QString& name);

// Whether the value of a header named `name` is taken for a credential: every header but the
// ones the program sends on its own (Accept), since any name may carry a key (Authorization,
// X-Api-Key, Cookie, a name only one API knows). Such headers go only to the origin the user
// typed (a redirect to another origin drops them), and a saved request or a profile keeps
// their values in the keyring, not in its file.
bool isCredentialHeader(const QString& name);

// One header row: a header of a fetch, or a form parameter of a token request.
struct HeaderField {
    QUuid id;
    QString name;
    QString value;
    bool isEnabled = true;

    // Enabled with a name that is not blank; only such rows are sent.
    bool isUsable() const { return isEnabled && hasUsableName(name); }

    QJsonObject toJson() const;
    // Lenient about absent or null members (defaults, a fresh id), strict about types.
    static std::optional<HeaderField> fromJson(const QJsonValue& value);

    bool operator==(const HeaderField&) const = default;
};

// One query-parameter row, with the same fields and rules as a header row.
struct QueryParam {
    QUuid id;
    QString name;
    QString value;
    bool isEnabled = true;

    bool isUsable() const { return isEnabled && hasUsableName(name); }

    QJsonObject toJson() const;
    static std::optional<QueryParam> fromJson(const QJsonValue& value);

    bool operator==(const QueryParam&) const = default;
};
