#include "Kestrum/Platform/PreferenceStore.h"

#include "Groundwork/FileRead.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QStandardPaths>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Data (QByteArray) is stored as {"@data": "<Base64>"}: JSON has no byte strings.
const QString kDataKey = QStringLiteral("@data");

QVariant toVariant(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (std::trunc(d) == d && std::abs(d) <= 9007199254740992.0)
            return qint64(d);
        return d;
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        QVariantList list;
        for (const QJsonValue& element : value.toArray())
            list << toVariant(element);
        return list;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        // Text that is not Base64 is no data: it stays as it was written (a map that writes back
        // the same), so that its reader finds it unreadable rather than bytes decoded from junk.
        if (object.size() == 1 && object.value(kDataKey).isString()) {
            QByteArray::FromBase64Result data = QByteArray::fromBase64Encoding(
                object.value(kDataKey).toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (data)
                return std::move(*data);
        }
        QVariantMap map;
        for (auto it = object.begin(); it != object.end(); ++it)
            map.insert(it.key(), toVariant(it.value()));
        return map;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

QJsonValue toJson(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QByteArray:
        return QJsonObject{{kDataKey, QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant& element : value.toList())
            array.append(toJson(element));
        return array;
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object.insert(it.key(), toJson(it.value()));
        return object;
    }
    case QMetaType::UnknownType:
        return QJsonValue::Null;
    default:
        return QJsonValue::fromVariant(value);
    }
}

struct ReadProblems {
    QMutex lock;
    QStringList pending;
};

ReadProblems& readProblems() {
    static ReadProblems problems;
    return problems;
}

// What the user is told of a store file that could not be read and starts afresh.
QString startsAfresh(const QString& path, const QString& reason, const QString& kept) {
    return QStringLiteral("“%1” could not be read: %2. Kestrum starts with its default settings, and without "
                          "the snippets and other things the file held; %3")
        .arg(QFileInfo(path).fileName(), reason, kept);
}

QString keptIn(const std::optional<QString>& copy) {
    return copy
               ? QStringLiteral("what it held is kept in “%1”.").arg(QDir::toNativeSeparators(*copy))
               : QStringLiteral("it could not be copied aside, so the next change of a setting replaces it.");
}

// A file that does not read as the store's JSON, copied aside before the store can write over it.
void keepUnreadableCopy(QIODevice& device, const QString& reason) {
    auto* file = qobject_cast<QFile*>(&device);
    if (!file)
        return;
    const std::optional<QString> copy = PreferenceStore::keepCopyAside(file->fileName());
    PreferenceStore::noteReadProblem(startsAfresh(file->fileName(), reason, keptIn(copy)));
}

// QSettings opens and reads its file whole on the calling thread: a FIFO there would block the
// program for good, and a link to a device would read until memory runs out. Such a file, or
// one above the limit of stored files, is moved aside (nothing is lost), and the store starts
// afresh in its place. False when it is still there (it could not be moved): it must not be
// opened.
bool setAsideUnreadableFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    const bool regular = isRegularFile(path);
    if (regular && info.size() <= storedFileLimit)
        return true;
    const QString aside = unreadableFileName(path);
    const QString reason =
        regular ? QStringLiteral("it is larger than %1 MB").arg(storedFileLimit / (1024 * 1024))
                : QStringLiteral("it is not a regular file");
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0) {
        qWarning("Kestrum: the preferences \"%s\" could not be read (%s); they are kept as \"%s\".",
                 qPrintable(path), qPrintable(reason), qPrintable(aside));
        PreferenceStore::noteReadProblem(startsAfresh(
            path, reason,
            QStringLiteral("what was there is kept as “%1”.").arg(QDir::toNativeSeparators(aside))));
        return true;
    }
    PreferenceStore::noteReadProblem(startsAfresh(
        path, reason,
        QStringLiteral("it could not be moved aside (%1), so settings changed now are not saved.")
            .arg(QString::fromLocal8Bit(strerror(errno)))));
    return false;
}

bool readJson(QIODevice& device, QSettings::SettingsMap& map) {
    const QByteArray bytes = device.readAll();
    if (bytes.trimmed().isEmpty())
        return true;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        keepUnreadableCopy(device, error.error != QJsonParseError::NoError
                                       ? QStringLiteral("it is not valid JSON (%1 at byte %2)")
                                             .arg(error.errorString())
                                             .arg(error.offset)
                                       : QStringLiteral("it does not hold a JSON object"));
        return false;
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        map.insert(it.key(), toVariant(it.value()));
    return true;
}

// One member of the top-level object as QJsonDocument's indented form writes it, without the
// line break after it.
QByteArray memberJson(const QString& key, const QJsonValue& value) {
    const QByteArray document = QJsonDocument(QJsonObject{{key, value}}).toJson(QJsonDocument::Indented);
    // "{\n" member "\n}\n"
    return document.mid(2, document.size() - 5);
}

// The file is written member by member, byte for byte as QJsonDocument would write the whole
// object (a test holds them equal). A data value at the top (the stored snippets, megabytes of
// Base64) goes in as it is: passed through a JSON document it cost the window a visible pause
// at every save.
QByteArray jsonFileBytes(const QSettings::SettingsMap& map) {
    QByteArray bytes = "{\n";
    bool first = true;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!first)
            bytes += ",\n";
        first = false;
        if (it.value().typeId() != QMetaType::QByteArray) {
            bytes += memberJson(it.key(), toJson(it.value()));
            continue;
        }
        // Base64 holds no character JSON escapes.
        const QByteArray member = memberJson(it.key(), QJsonObject{{kDataKey, QString()}});
        const qsizetype quote = member.lastIndexOf('"');
        bytes += QByteArrayView(member).first(quote);
        bytes += it.value().toByteArray().toBase64();
        bytes += QByteArrayView(member).sliced(quote);
    }
    bytes += first ? "}\n" : "\n}\n";
    return bytes;
}

bool writeJson(QIODevice& device, const QSettings::SettingsMap& map) {
    const QByteArray bytes = jsonFileBytes(map);
    return device.write(bytes) == bytes.size();
}

} // namespace

QSettings::Format PreferenceStore::jsonFormat() {
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson);
    return format;
}

QString PreferenceStore::filePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Kestrum/Kestrum.json");
}

std::unique_ptr<QSettings> PreferenceStore::open() {
    // A store on a path that no one can open reads nothing and writes nowhere: the run goes on
    // with defaults.
    if (!setAsideUnreadableFile(filePath()))
        return std::make_unique<QSettings>(QStringLiteral("/dev/null/Kestrum.json"), jsonFormat());
    return std::make_unique<QSettings>(jsonFormat(), QSettings::UserScope, QStringLiteral("Kestrum"),
                                       QStringLiteral("Kestrum"));
}

std::optional<QString> PreferenceStore::takeReadProblem() {
    ReadProblems& problems = readProblems();
    const QMutexLocker locker(&problems.lock);
    if (problems.pending.isEmpty())
        return std::nullopt;
    return std::exchange(problems.pending, {}).join(QLatin1Char(' '));
}

void PreferenceStore::noteReadProblem(const QString& text) {
    ReadProblems& problems = readProblems();
    const QMutexLocker locker(&problems.lock);
    // A store that cannot be used is found again by every opening: told once.
    if (!problems.pending.contains(text))
        problems.pending.append(text);
}

std::optional<QString> PreferenceStore::keepCopyAside(const QString& path) {
    const QString copy = unreadableFileName(path);
    if (!QFile::copy(path, copy))
        return std::nullopt;
    return copy;
}

void PreferenceStore::preload() {
    // The first store read here is kept for good: while one store of the file lives, its
    // contents stay read.
    static std::atomic<QSettings*> kept = nullptr;
    std::unique_ptr<QSettings> store = open();
    QSettings* none = nullptr;
    if (!kept.compare_exchange_strong(none, store.get()))
        return;
    if (QCoreApplication* app = QCoreApplication::instance())
        store->moveToThread(app->thread());
    store.release();
}
