#pragma once

#include <QJsonObject>
#include <QStringList>

#include <optional>

// Indentation of pretty output: a number of spaces per level, or one tab per level.
struct IndentStyle {
    enum class Kind { spaces, tab };

    Kind kind = Kind::spaces;
    int count = 2; // meaningful for `spaces` only

    static IndentStyle spaces(int n) { return {Kind::spaces, n}; }
    static IndentStyle tab() { return {Kind::tab, 0}; }
    static IndentStyle defaultStyle() { return spaces(2); }

    bool isTab() const { return kind == Kind::tab; }

    bool operator==(const IndentStyle& other) const {
        return kind == other.kind && (kind == Kind::tab || count == other.count);
    }

    // jq's command-line arguments for this indentation ("--tab", "--indent n", or none for 2).
    QStringList argFlags() const;

    // Stored form: {"spaces":{"_0":n}} or {"tab":{}}.
    QJsonObject toJson() const;
    // Reads the stored form; on failure returns nothing and sets `error`. A count outside
    // -1…7 is clamped into it: jq keeps only three bits of the indentation.
    static std::optional<IndentStyle> fromJson(const QJsonValue& value, QString* error = nullptr);
};

size_t qHash(const IndentStyle& style, size_t seed = 0) noexcept;
