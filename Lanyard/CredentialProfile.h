#pragma once

#include "Lanyard/AuthMethod.h"
#include "Lanyard/HeaderField.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// A named credential: an authentication method and the headers sent with every fetch that
// uses it. Its secrets live in a SecretStore under secretAccount(kind), never in a file.
struct CredentialProfile {
    QUuid id;
    QString name;
    AuthMethod auth;
    QList<HeaderField> headers;

    // The keyring account of one of its secrets: the id's upper-case text, ".", the kind's text.
    QString secretAccount(SecretKind kind) const;

    QJsonObject toJson() const;
    // Strict: every member is required and of its type, and every header row must read.
    static std::optional<CredentialProfile> fromJson(const QJsonValue& value);

    bool operator==(const CredentialProfile&) const = default;
};

// A named request of the fetch panel. `credentialID` names a profile; one that names no
// existing profile stays as it is.
struct SavedRequest {
    QUuid id;
    QString name;
    QString url; // as typed; parsed only when fetching
    QList<QueryParam> queryParams;
    QList<HeaderField> headers;
    std::optional<QUuid> credentialID;

    // Leaves "credentialID" out when there is none.
    QJsonObject toJson() const;
    // Lenient about absent or null members, strict about types; one bad row fails the request.
    static std::optional<SavedRequest> fromJson(const QJsonValue& value);

    bool operator==(const SavedRequest&) const = default;
};

// Reading of the stores' files: a JSON array whose elements are read one by one, an element
// that does not read being dropped and the rest kept in order.
namespace LenientArray {

template <typename Record> struct Result {
    QList<Record> records;
    bool isArray = false; // false: not JSON, or the top level is not an array
    int dropped = 0;      // elements that did not read
};

template <typename Record> Result<Record> decodeWithReport(const QByteArray& bytes) {
    Result<Record> result;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return result;
    result.isArray = true;
    for (const QJsonValue& element : document.array()) {
        if (std::optional<Record> record = Record::fromJson(element))
            result.records.append(std::move(*record));
        else
            ++result.dropped;
    }
    return result;
}

template <typename Record> QList<Record> decode(const QByteArray& bytes) {
    return decodeWithReport<Record>(bytes).records;
}

} // namespace LenientArray
