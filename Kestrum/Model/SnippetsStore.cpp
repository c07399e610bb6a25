#include "Kestrum/Model/SnippetsStore.h"

#include "Kestrum/Platform/PreferenceStore.h"

#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

namespace {

const QString kSnippetsKey = QStringLiteral("snippets");
const QString kBackupKey = QStringLiteral("snippetsUnreadable");

// Times are stored as seconds since 2001-01-01 00:00:00 UTC.
const QDateTime& referenceDate() {
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return date;
}

double toStoredTime(const QDateTime& time) {
    return referenceDate().msecsTo(time) / 1000.0;
}

QDateTime fromStoredTime(double seconds) {
    return referenceDate().addMSecs(qint64(std::llround(seconds * 1000.0)));
}

QString trimmedName(const QString& name) {
    return name.trimmed();
}

// Names that are canonically equivalent Unicode texts are the same name.
bool sameName(const QString& a, const QString& b) {
    return a == b || a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

std::optional<QUuid> uuidFromText(const QString& text) {
    static const QString nil = QUuid().toString(QUuid::WithoutBraces);
    if (text.size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    if (id.isNull() && text != nil)
        return std::nullopt;
    return id;
}

std::optional<Snippet> decodeSnippet(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue name = object.value(QStringLiteral("name"));
    const QJsonValue filter = object.value(QStringLiteral("filter"));
    const QJsonValue createdAt = object.value(QStringLiteral("createdAt"));
    const QJsonValue lastUsedAt = object.value(QStringLiteral("lastUsedAt"));
    if (!id.isString() || !name.isString() || !filter.isString() || !createdAt.isDouble())
        return std::nullopt;
    if (!lastUsedAt.isUndefined() && !lastUsedAt.isNull() && !lastUsedAt.isDouble())
        return std::nullopt;
    const std::optional<QUuid> uuid = uuidFromText(id.toString());
    if (!uuid)
        return std::nullopt;
    Snippet snippet{*uuid, name.toString(), filter.toString(), fromStoredTime(createdAt.toDouble()),
                    std::nullopt};
    if (lastUsedAt.isDouble())
        snippet.lastUsedAt = fromStoredTime(lastUsedAt.toDouble());
    return snippet;
}

} // namespace

size_t qHash(const Snippet& snippet, size_t seed) {
    return qHashMulti(seed, snippet.id, snippet.name, snippet.filter, snippet.createdAt.toMSecsSinceEpoch(),
                      snippet.lastUsedAt ? snippet.lastUsedAt->toMSecsSinceEpoch() : -1);
}

bool snippetRecencyOrder(const Snippet& a, const Snippet& b) {
    if (a.lastUsedAt && b.lastUsedAt)
        return *a.lastUsedAt > *b.lastUsedAt;
    if (a.lastUsedAt || b.lastUsedAt)
        return a.lastUsedAt.has_value();
    return a.createdAt > b.createdAt;
}

SnippetsStore& SnippetsStore::shared() {
    static SnippetsStore* instance = new SnippetsStore(PreferenceStore::open());
    return *instance;
}

SnippetsStore::SnippetsStore(std::unique_ptr<QSettings> store, QObject* parent)
    : QObject(parent), m_store(std::move(store)) {
    load();
}

QByteArray SnippetsStore::encode(const QList<Snippet>& snippets) {
    QJsonArray array;
    for (const Snippet& snippet : snippets) {
        QJsonObject object{
            {QStringLiteral("id"), snippet.id.toString(QUuid::WithoutBraces).toUpper()},
            {QStringLiteral("name"), snippet.name},
            {QStringLiteral("filter"), snippet.filter},
            {QStringLiteral("createdAt"), toStoredTime(snippet.createdAt)},
        };
        if (snippet.lastUsedAt)
            object.insert(QStringLiteral("lastUsedAt"), toStoredTime(*snippet.lastUsedAt));
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QList<Snippet> SnippetsStore::decode(const QByteArray& bytes, bool* complete) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    QList<Snippet> snippets;
    bool allRead = error.error == QJsonParseError::NoError && document.isArray();
    for (const QJsonValue& element : document.array()) {
        if (std::optional<Snippet> snippet = decodeSnippet(element))
            snippets.append(*snippet);
        else
            allRead = false;
    }
    if (complete)
        *complete = allRead;
    return snippets;
}

void SnippetsStore::load() {
    const QVariant stored = m_store->value(kSnippetsKey);
    if (!stored.isValid())
        return;
    bool complete = false;
    // Elements are read one by one, so one that cannot be read costs only itself.
    if (stored.typeId() == QMetaType::QByteArray)
        m_snippets = decode(stored.toByteArray(), &complete);
    if (complete)
        return;
    // The stored value is set aside now, whole, and the snippets that could be read take its
    // place: the user is told once where it went, and the next launch finds a readable list.
    m_unreadable = stored;
    const std::optional<QString> keptAs = keepUnreadableValue();
    m_store->setValue(kSnippetsKey, encode(m_snippets));
    m_store->sync();
    const QString file = QFileInfo(m_store->fileName()).fileName();
    const QString found =
        m_snippets.isEmpty()
            ? QStringLiteral("The palette starts without them.")
            : QStringLiteral("The palette shows the %1 that could be read.").arg(m_snippets.size());
    if (m_store->status() != QSettings::NoError || !keptAs) {
        m_readProblem =
            found + QStringLiteral(" They stay stored as they were in “%1” (%2), which could not be "
                                   "written.")
                        .arg(file, m_store->fileName());
        return;
    }
    m_readProblem = found + QStringLiteral(" What was stored is kept in “%1” (%2) under the key “%3”.")
                                .arg(file, m_store->fileName(), *keptAs);
}

std::optional<QString> SnippetsStore::keepUnreadableValue() {
    if (!m_unreadable.isValid())
        return std::nullopt;
    QString key = kBackupKey;
    for (int n = 2; m_store->contains(key); ++n)
        key = kBackupKey + QString::number(n);
    m_store->setValue(key, m_unreadable);
    m_unreadable.clear();
    return key;
}

void SnippetsStore::save() {
    const QByteArray bytes = encode(m_snippets);
    if (bytes.isEmpty())
        return;
    keepUnreadableValue();
    m_store->setValue(kSnippetsKey, bytes);
    m_store->sync();
}

void SnippetsStore::setSnippets(const QList<Snippet>& snippets) {
    if (snippets == m_snippets)
        return;
    m_snippets = snippets;
    emit snippetsChanged();
}

bool SnippetsStore::nameTaken(const QString& name, const std::optional<QUuid>& except) const {
    return std::any_of(m_snippets.cbegin(), m_snippets.cend(), [&](const Snippet& snippet) {
        return snippet.id != except && sameName(snippet.name, name);
    });
}

std::optional<QString> SnippetsStore::add(const QString& name, const QString& filter) {
    const QString trimmed = trimmedName(name);
    if (trimmed.isEmpty())
        return QStringLiteral("Name can't be empty.");
    if (nameTaken(trimmed, std::nullopt))
        return QStringLiteral("A snippet with that name already exists.");
    QList<Snippet> snippets = m_snippets;
    snippets.append({QUuid::createUuid(), trimmed, filter, QDateTime::currentDateTimeUtc(), std::nullopt});
    setSnippets(snippets);
    save();
    return std::nullopt;
}

std::optional<QString> SnippetsStore::rename(const QUuid& id, const QString& name) {
    const QString trimmed = trimmedName(name);
    if (trimmed.isEmpty())
        return QStringLiteral("Name can't be empty.");
    if (nameTaken(trimmed, id))
        return QStringLiteral("A snippet with that name already exists.");
    QList<Snippet> snippets = m_snippets;
    const auto it =
        std::find_if(snippets.begin(), snippets.end(), [&](const Snippet& s) { return s.id == id; });
    if (it == snippets.end())
        return std::nullopt;
    it->name = trimmed;
    setSnippets(snippets);
    save();
    return std::nullopt;
}

void SnippetsStore::deleteSnippet(const QUuid& id) {
    QList<Snippet> snippets = m_snippets;
    snippets.removeIf([&](const Snippet& snippet) { return snippet.id == id; });
    setSnippets(snippets);
    save();
}

void SnippetsStore::markUsed(const QUuid& id) {
    QList<Snippet> snippets = m_snippets;
    const auto it =
        std::find_if(snippets.begin(), snippets.end(), [&](const Snippet& s) { return s.id == id; });
    if (it == snippets.end())
        return;
    it->lastUsedAt = QDateTime::currentDateTimeUtc();
    setSnippets(snippets);
    save();
}
