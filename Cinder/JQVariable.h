#pragma once

#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>

// One named variable that a filter sees as $name (jq's --arg, --argjson, --rawfile, --slurpfile).
struct JQVariable {
    enum class Kind { string, json, stringFile, jsonFile };
    static constexpr std::array<Kind, 4> allKinds = {Kind::string, Kind::json, Kind::stringFile,
                                                     Kind::jsonFile};

    QUuid id = QUuid::createUuid();
    QString name;
    Kind kind = Kind::string;
    QString value;

    bool operator==(const JQVariable&) const = default;

    // Whether `name` can be bound as a jq variable: a letter or "_", then letters, "_" or digits.
    bool isNameValid() const;
    bool isUsable() const { return isNameValid(); }
    // Whether the options form should warn about `value` (a soft check; runs apply their own rules).
    bool isValueInvalid() const;
    QString valueInvalidMessage() const;
    // For a file variable with no file chosen, why a run cannot bind it (naming the option and
    // the variable); none otherwise. Both engines end such a run with it: jq would only report a
    // file of no name.
    std::optional<QString> noFileMessage() const;

    // Stored form: {"id", "name", "kind", "value"}, all required.
    QJsonObject toJson() const;
    static std::optional<JQVariable> fromJson(const QJsonValue& value, QString* error = nullptr);

    static QString rawValue(Kind kind);
    static std::optional<Kind> kindFromRawValue(const QString& text);
    static QString label(Kind kind);
    static bool isFile(Kind kind) { return kind == Kind::stringFile || kind == Kind::jsonFile; }
    // The jq command-line option of the kind: --arg, --argjson, --rawfile, --slurpfile.
    static QString option(Kind kind);
};

size_t qHash(const JQVariable& variable, size_t seed = 0) noexcept;
