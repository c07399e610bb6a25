#pragma once

#include "Freshet/SystemVersion.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

// One release of the update feed.
struct Release {
    QString version;
    qint64 build = 0;
    QString minimumSystemVersion; // not read while decoding: any text decodes
    QString date;                 // "YYYY-MM-DD"
    QUrl url;
    std::optional<QUrl> notes;
    std::optional<QString> sha256; // shown to the user; nothing computes or compares it

    qint64 id() const { return build; }
    // The minimum system version read as a version; none when it does not parse.
    std::optional<SystemVersion> minimumSystem() const;
    // True when the minimum parses and is not above `system`.
    bool supports(const SystemVersion& system) const;
    // `date` as that day at 00:00 UTC; none unless it has the form "YYYY-MM-DD".
    std::optional<QDateTime> releaseDate() const;
    // The feed's keys; a release without notes or digest leaves those keys out.
    QJsonObject toJson() const;

    bool operator==(const Release&) const = default;
};

// Why a feed did not decode. `malformed` carries the reader's description (never shown to
// the user); `unsupportedSchema` the schema the document declares.
struct UpdateFeedError {
    enum class Kind { malformed, unsupportedSchema };
    Kind kind = Kind::malformed;
    QString detail;
    qint64 schema = 0;

    static UpdateFeedError malformed(QString detail) { return {Kind::malformed, std::move(detail), 0}; }
    static UpdateFeedError unsupportedSchema(qint64 schema) { return {Kind::unsupportedSchema, {}, schema}; }
    bool operator==(const UpdateFeedError&) const = default;
};

// The update feed document: the application's name and its releases in document order.
struct UpdateFeed {
    static constexpr qint64 supportedSchema = 1;

    qint64 schema = supportedSchema;
    QString app;
    QList<Release> releases;

    // A complete feed or one error, never a partial feed. Keys not listed are ignored.
    static std::variant<UpdateFeed, UpdateFeedError> decode(const QByteArray& bytes);

    // The releases by build, highest first; equal builds keep their document order.
    QList<Release> newestFirst() const;
    std::optional<Release> newest() const;
    std::optional<Release> release(qint64 build) const;
    QJsonObject toJson() const;

    bool operator==(const UpdateFeed&) const = default;
};
