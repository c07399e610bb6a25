#pragma once

#include "Lanyard/CredentialProfile.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <algorithm>
#include <optional>

// The JSON file of one store. Reading is lenient (a record that does not read is dropped),
// but a file that could not be read whole (no permission, not a JSON array, a dropped
// record, not a regular file, too large) is never silently replaced: the first write moves it aside as
// "<name>.unreadable-<time>" and says so in the log. Only a missing file is an empty list.
// Writes are atomic (writePrivateFile) with mode 0600.
class StoreFile {
public:
    // A larger file is not read (and is kept aside like a damaged one).
    static constexpr qint64 kMaximumFileBytes = qint64(512) * 1024 * 1024;

    // `listName` names the list in log lines ("profiles", "requests").
    StoreFile(QString path, QString listName);

    const QString& path() const { return m_path; }

    template <typename Record> QList<Record> load() {
        const std::optional<QByteArray> bytes = readBytes();
        if (!bytes)
            return {};
        const auto decoded = LenientArray::decodeWithReport<Record>(*bytes);
        if (!decoded.isArray || decoded.dropped > 0)
            m_keepAside = true;
        return decoded.records;
    }

    // Takes every permission but the owner's off the file, when it is a regular file (one that
    // holds values in the clear, written before they went to the keyring).
    void makePrivate() const;

    // Writes the whole list; a failure is logged ("Lanyard: could not save <list>: ...") and
    // not reported to the caller.
    void write(const QJsonArray& records);

    // <data folder>/<application identifier>/Lanyard/<fileName>; the temporary folder stands in
    // for the data folder when there is none.
    static QString defaultPath(const QString& fileName);

private:
    std::optional<QByteArray> readBytes();
    bool keepAside(QString& error);

    QString m_path;
    QString m_listName;
    bool m_keepAside = false;
};

// The lists of the stores hold records that each carry a unique `id`.

// The record with `id`, if the list holds one.
template <typename Record> std::optional<Record> recordWithID(const QList<Record>& records, const QUuid& id) {
    for (const Record& record : records)
        if (record.id == id)
            return record;
    return std::nullopt;
}

// Puts `record` in the place of the one with its id, or at the end; whether the list changed.
template <typename Record> bool putRecord(QList<Record>& records, const Record& record) {
    const auto it = std::find_if(records.begin(), records.end(),
                                 [&record](const Record& stored) { return stored.id == record.id; });
    if (it == records.end()) {
        records.append(record);
        return true;
    }
    if (*it == record)
        return false;
    *it = record;
    return true;
}

// Takes the record with `id` out of the list; whether there was one.
template <typename Record> bool removeRecord(QList<Record>& records, const QUuid& id) {
    return records.removeIf([&id](const Record& stored) { return stored.id == id; }) > 0;
}
