/*
 * Checks whether a variable can be bound in jq, words the warnings about its value, and converts
 * it to and from its stored JSON form. The checks keep no state beyond the struct's own fields;
 * the one for file kinds looks at the disk on each call, so its answer can change between calls.
 * toJson and fromJson meet in rawValue, whose texts are the stored form of a kind, while option
 * supplies the wording for noFileMessage.
 */
#include "Cinder/JQVariable.h"

#include <QFileInfo>
#include <QHash>
#include <QJsonValue>

#include <simdjson.h>

namespace {

// Combining marks count as letters, so an accented name stored in decomposed form, such as "e"
// followed by U+0301, passes like its one-character form.
bool isLetter(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

// One JSON text, top-level scalars allowed, nothing after it.
bool isOneJSONText(const QByteArray& utf8) {
    simdjson::dom::parser parser;
    // simdjson reads some bytes past the end of its input, so the text is copied into a buffer
    // with that padding.
    simdjson::padded_string padded(utf8.constData(), size_t(utf8.size()));
    simdjson::dom::element element;
    return parser.parse(padded).get(element) == simdjson::SUCCESS;
}

} // namespace

bool JQVariable::isNameValid() const {
    if (name.isEmpty())
        return false;
    bool first = true;
    // Going by code points keeps a letter outside the basic plane whole; as UTF-16 units it would
    // be two surrogates, and neither is a letter.
    for (char32_t c : name.toUcs4()) {
        // A digit is accepted from the second character on: "x1" passes and "1x" fails. Digits of
        // other scripts count too.
        const bool ok =
            isLetter(c) || c == U'_' || (!first && QChar::category(c) == QChar::Number_DecimalDigit);
        if (!ok)
            return false;
        first = false;
    }
    return true;
}

bool JQVariable::isValueInvalid() const {
    // An empty value gets no warning, whatever the kind; for file kinds noFileMessage reports that
    // case instead.
    if (value.isEmpty())
        return false;
    switch (kind) {
    case Kind::string:
        return false;
    case Kind::json:
        return !isOneJSONText(value.toUtf8());
    case Kind::stringFile:
    case Kind::jsonFile:
        // Tests existence alone, so a directory passes here. A relative path is resolved against
        // the process's current directory.
        return !QFileInfo::exists(value);
    }
    return false;
}

QString JQVariable::valueInvalidMessage() const {
    switch (kind) {
    case Kind::string:
        return {};
    case Kind::json:
        return QStringLiteral("Not valid JSON. jq's --argjson will reject this value.");
    case Kind::stringFile:
        return QStringLiteral("File does not exist at this path. jq's --rawfile will fail.");
    case Kind::jsonFile:
        return QStringLiteral("File does not exist at this path. jq's --slurpfile will fail.");
    }
    return {};
}

std::optional<QString> JQVariable::noFileMessage() const {
    if (!isFile(kind) || !value.isEmpty())
        return std::nullopt;
    // Both texts go in with one arg call, so a "%1" inside the name is not taken for a
    // placeholder. A raw file variable named cfg gives "jq: No file chosen for --rawfile cfg".
    return QStringLiteral("jq: No file chosen for %1 %2").arg(option(kind), name);
}

QJsonObject JQVariable::toJson() const {
    return {{QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper()},
            {QStringLiteral("name"), name},
            {QStringLiteral("kind"), rawValue(kind)},
            {QStringLiteral("value"), value}};
}

std::optional<JQVariable> JQVariable::fromJson(const QJsonValue& json, QString* error) {
    auto fail = [error](const QString& message) -> std::optional<JQVariable> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    if (!json.isObject())
        return fail(QStringLiteral("Expected an object for a variable."));
    const QJsonObject object = json.toObject();
    for (const char* key : {"id", "name", "kind", "value"}) {
        // A missing key yields an undefined value, which is not a string either, so both cases end
        // here. Empty strings pass, and the name is not checked for validity.
        if (!object.value(QLatin1String(key)).isString())
            return fail(
                QStringLiteral("Missing or mistyped key \"%1\" in a variable.").arg(QLatin1String(key)));
    }
    const QUuid id = QUuid::fromString(object.value(QLatin1String("id")).toString());
    // Malformed text parses to the null UUID, so a stored null UUID is refused along with it.
    if (id.isNull())
        return fail(QStringLiteral("A variable's id is not a UUID."));
    const auto kind = kindFromRawValue(object.value(QLatin1String("kind")).toString());
    if (!kind)
        return fail(QStringLiteral("Unknown variable kind \"%1\".")
                        .arg(object.value(QLatin1String("kind")).toString()));
    // Aggregate initialization follows the declaration order of the fields. Name and value have
    // the same type, so swapping those two in the struct would still compile and mix them up here.
    return JQVariable{id, object.value(QLatin1String("name")).toString(), *kind,
                      object.value(QLatin1String("value")).toString()};
}

// Changing one of these texts makes variables stored with the old one fail in fromJson as an
// unknown kind.
QString JQVariable::rawValue(Kind kind) {
    switch (kind) {
    case Kind::string:
        return QStringLiteral("string");
    case Kind::json:
        return QStringLiteral("json");
    case Kind::stringFile:
        return QStringLiteral("stringFile");
    case Kind::jsonFile:
        return QStringLiteral("jsonFile");
    }
    return {};
}

std::optional<JQVariable::Kind> JQVariable::kindFromRawValue(const QString& text) {
    // Searching through rawValue keeps the two directions in step, but a new kind must also be
    // added to allKinds or its stored text is not recognized. The comparison is case-sensitive.
    for (Kind kind : allKinds)
        if (rawValue(kind) == text)
            return kind;
    return std::nullopt;
}

QString JQVariable::label(Kind kind) {
    switch (kind) {
    case Kind::string:
        return QStringLiteral("string (--arg)");
    case Kind::json:
        return QStringLiteral("JSON (--argjson)");
    case Kind::stringFile:
        return QStringLiteral("raw file (--rawfile)");
    case Kind::jsonFile:
        return QStringLiteral("JSON file (--slurpfile)");
    }
    return {};
}

QString JQVariable::option(Kind kind) {
    switch (kind) {
    case Kind::string:
        return QStringLiteral("--arg");
    case Kind::json:
        return QStringLiteral("--argjson");
    case Kind::stringFile:
        return QStringLiteral("--rawfile");
    case Kind::jsonFile:
        return QStringLiteral("--slurpfile");
    }
    return {};
}

size_t qHash(const JQVariable& variable, size_t seed) noexcept {
    // Covers the same four fields as operator==, so equal variables hash alike for a given seed.
    return qHashMulti(seed, variable.id, variable.name, int(variable.kind), variable.value);
}
