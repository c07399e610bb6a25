#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <optional>

// Typed reads of the preference store: a value of another type than the one asked for reads as
// the fallback, as a value the user never set does.
namespace StoredValues {
// A whole number of points comes back from the JSON store as an integer, so any number serves.
bool isNumber(const QVariant& value);
bool boolValue(const QSettings& store, const QString& key, bool fallback);
qint64 integerValue(const QSettings& store, const QString& key, qint64 fallback);
// Texts, and numbers as their text, as a preference store's text accessor gives them.
QString textValue(const QSettings& store, const QString& key, const QString& fallback);

// The kinds of value the typed reads above take, and a list of texts.
enum class Kind { boolean, integer, number, text, texts };
// Whether `key` holds a value that a read of `kind` does not take (an absent key holds none).
bool holdsOtherType(const QSettings& store, const QString& key, Kind kind);

// The case of a stored enumeration (a type with allCases() and rawValue()) whose raw value is
// exactly `raw`; letter case matters.
template <typename Enum> std::optional<Enum> fromRawValue(const QString& raw) {
    for (const Enum& candidate : Enum::allCases()) {
        if (candidate.rawValue() == raw)
            return candidate;
    }
    return std::nullopt;
}
} // namespace StoredValues
