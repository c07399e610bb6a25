/*
 * Turns the bytes of a feed into releases, and releases back into JSON. decode() reads the top
 * object and its schema first, then passes the other keys through small readers that return a
 * typed value or throw a DecodeFailure. decode() catches that exception and returns its text as a
 * malformed error, so callers handle a variant and no exception. Releases stay in document order;
 * the lookups sort a copy or scan the list on each call.
 */
#include "Freshet/UpdateFeed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// A failed read of one key, described the way a decoder would.
struct DecodeFailure {
    // Becomes the detail of UpdateFeedError::malformed, so it names the place too, as in:
    // releases[2]: "build" is not an integer.
    QString description;
};

// QJsonObject::value() gives an undefined value for a missing key, which tells it apart from an
// explicit null; both fail here. Optional keys must therefore be read without this function.
QJsonValue required(const QJsonObject& object, const QString& key, const QString& where) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        throw DecodeFailure{QStringLiteral("%1: the key \"%2\" is missing").arg(where, key)};
    if (value.isNull())
        throw DecodeFailure{QStringLiteral("%1: the key \"%2\" is null").arg(where, key)};
    return value;
}

qint64 integerValue(const QJsonValue& value, const QString& key, const QString& where) {
    // Integers that fit 64 bits come from the reader as such; other numbers as doubles.
    const QVariant variant = value.toVariant();
    if (value.isDouble()) {
        if (variant.typeId() == QMetaType::LongLong)
            return variant.toLongLong();
        // 1e3 reads as 1000, while 1.5 fails the trunc test. The upper bound is exclusive because
        // 2^63 is one more than the largest qint64 and converting it would be undefined; -2^63
        // fits and is allowed.
        const double d = value.toDouble();
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0)
            return qint64(d);
    }
    throw DecodeFailure{QStringLiteral("%1: \"%2\" is not an integer").arg(where, key)};
}

QString stringValue(const QJsonValue& value, const QString& key, const QString& where) {
    if (!value.isString())
        throw DecodeFailure{QStringLiteral("%1: \"%2\" is not a string").arg(where, key)};
    return value.toString();
}

// Checks syntax only, in strict mode, so a relative address or another scheme still decodes.
// Whether an address may be opened is decided later by the host policy.
QUrl urlValue(const QJsonValue& value, const QString& key, const QString& where) {
    const QString text = stringValue(value, key, where);
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        throw DecodeFailure{QStringLiteral("%1: \"%2\" is not a valid URL").arg(where, key)};
    return url;
}

// Empty input is a parse error. A top-level array parses but is refused, since the readers need
// named keys.
QJsonObject topObject(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodeFailure{QStringLiteral("the data is not valid JSON: %1").arg(error.errorString())};
    if (!document.isObject())
        throw DecodeFailure{QStringLiteral("the top level is not an object")};
    return document.object();
}

// The first bad key throws out of the loop in decode() and so rejects the whole feed. The index
// counts from 0 in document order.
Release decodeRelease(const QJsonValue& value, qsizetype index) {
    const QString where = QStringLiteral("releases[%1]").arg(index);
    if (!value.isObject())
        throw DecodeFailure{QStringLiteral("%1 is not an object").arg(where)};
    const QJsonObject object = value.toObject();
    Release release;
    release.version =
        stringValue(required(object, QStringLiteral("version"), where), QStringLiteral("version"), where);
    release.build =
        integerValue(required(object, QStringLiteral("build"), where), QStringLiteral("build"), where);
    release.minimumSystemVersion =
        stringValue(required(object, QStringLiteral("minimumSystemVersion"), where),
                    QStringLiteral("minimumSystemVersion"), where);
    release.date =
        stringValue(required(object, QStringLiteral("date"), where), QStringLiteral("date"), where);
    release.url = urlValue(required(object, QStringLiteral("url"), where), QStringLiteral("url"), where);
    const QJsonValue notes = object.value(QStringLiteral("notes"));
    // Missing and null both mean no notes; a value of the wrong type is still an error.
    if (!notes.isUndefined() && !notes.isNull())
        release.notes = urlValue(notes, QStringLiteral("notes"), where);
    const QJsonValue sha256 = object.value(QStringLiteral("sha256"));
    if (!sha256.isUndefined() && !sha256.isNull()) {
        // A SHA-256 digest is 64 hexadecimal digits; anything else is no digest the user could
        // compare, and a feed that sends one is damaged or hostile.
        static const QRegularExpression digest(QStringLiteral("\\A[0-9A-Fa-f]{64}\\z"));
        // The pattern ends in \z because $ would also accept a trailing newline. The digits keep
        // the case the feed used.
        release.sha256 = stringValue(sha256, QStringLiteral("sha256"), where);
        if (!digest.match(*release.sha256).hasMatch())
            throw DecodeFailure{QStringLiteral("%1: \"sha256\" is not 64 hexadecimal digits").arg(where)};
    }
    return release;
}

} // namespace

std::optional<SystemVersion> Release::minimumSystem() const {
    return SystemVersion::parsing(minimumSystemVersion);
}

// A minimum that does not parse counts as unsupported on any system, so UpdateDecision::decide()
// never returns such a release as available.
bool Release::supports(const SystemVersion& system) const {
    const std::optional<SystemVersion> minimum = minimumSystem();
    return minimum && *minimum <= system;
}

std::optional<QDateTime> Release::releaseDate() const {
    static const QRegularExpression form(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    if (!form.match(date).hasMatch())
        return std::nullopt;
    // The pattern admits impossible days: 2023-02-30 passes it, becomes an invalid QDate and gives
    // none.
    const QDate day = QDate::fromString(date, QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid())
        return std::nullopt;
    return QDateTime(day, QTime(0, 0), Qt::UTC);
}

QJsonObject Release::toJson() const {
    QJsonObject object{{QStringLiteral("version"), version},
                       {QStringLiteral("build"), build},
                       {QStringLiteral("minimumSystemVersion"), minimumSystemVersion},
                       {QStringLiteral("date"), date},
                       {QStringLiteral("url"), url.toString()}};
    if (notes)
        object.insert(QStringLiteral("notes"), notes->toString());
    if (sha256)
        object.insert(QStringLiteral("sha256"), *sha256);
    return object;
}

std::variant<UpdateFeed, UpdateFeedError> UpdateFeed::decode(const QByteArray& bytes) {
    // First the schema alone: a document of another schema is reported as unsupported even
    // when the rest would not decode.
    qint64 schema = 0;
    QJsonObject object;
    try {
        object = topObject(bytes);
        schema = integerValue(required(object, QStringLiteral("schema"), QStringLiteral("feed")),
                              QStringLiteral("schema"), QStringLiteral("feed"));
    } catch (const DecodeFailure& failure) {
        return UpdateFeedError::malformed(failure.description);
    }
    // Schema 2 ends here as unsupportedSchema(2); a document without a schema key was already
    // returned as malformed above.
    if (schema != supportedSchema)
        return UpdateFeedError::unsupportedSchema(schema);

    try {
        UpdateFeed feed;
        feed.schema = schema;
        const QString where = QStringLiteral("feed");
        feed.app = stringValue(required(object, QStringLiteral("app"), where), QStringLiteral("app"), where);
        const QJsonValue releases = required(object, QStringLiteral("releases"), where);
        if (!releases.isArray())
            throw DecodeFailure{QStringLiteral("feed: \"releases\" is not an array")};
        const QJsonArray array = releases.toArray();
        // A throw from one entry discards the feed built so far. An empty array is accepted, and
        // UpdateDecision::decide() then answers upToDate.
        for (qsizetype i = 0; i < array.size(); ++i)
            feed.releases.append(decodeRelease(array.at(i), i));
        return feed;
    } catch (const DecodeFailure& failure) {
        return UpdateFeedError::malformed(failure.description);
    }
}

// Builds 5, 9, 7 come back as 9, 7, 5. The comparison must stay strict, as std::stable_sort
// requires; >= would break it.
QList<Release> UpdateFeed::newestFirst() const {
    QList<Release> sorted = releases;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Release& a, const Release& b) { return a.build > b.build; });
    return sorted;
}

std::optional<Release> UpdateFeed::newest() const {
    const QList<Release> sorted = newestFirst();
    if (sorted.isEmpty())
        return std::nullopt;
    return sorted.constFirst();
}

// When a build is listed twice this returns the earlier entry, the same one newest() picks if that
// build is the highest.
std::optional<Release> UpdateFeed::release(qint64 build) const {
    for (const Release& candidate : releases)
        if (candidate.build == build)
            return candidate;
    return std::nullopt;
}

QJsonObject UpdateFeed::toJson() const {
    QJsonArray array;
    for (const Release& release : releases)
        array.append(release.toJson());
    return {{QStringLiteral("schema"), schema},
            {QStringLiteral("app"), app},
            {QStringLiteral("releases"), array}};
}
