/*
 * Keeps the user's snippets in memory and mirrors them as a JSON array under one key of a
 * QSettings store. Construction runs load, which decodes the stored bytes; if part of them cannot
 * be read, the original value is first copied to a spare key, and only then is the readable rest
 * saved over it. Adding, renaming, deleting and marking as used follow one path: edit a copy of
 * the list, hand it to setSnippets, which swaps it in and signals, then save. The free helpers at
 * the top convert times, UUIDs, numbers and strings between their stored and in-memory forms.
 */
#include "Kestrum/Model/SnippetsStore.h"

#include "Kestrum/Platform/PreferenceStore.h"

#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace {

const QString kSnippetsKey = QStringLiteral("snippets");
const QString kBackupKey = QStringLiteral("snippetsUnreadable");

// Times are stored as seconds since 2001-01-01 00:00:00 UTC.
const QDateTime& referenceDate() {
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return date;
}

// Milliseconds divided by 1000.0 keep the fraction: 1500 ms after the reference date is stored as
// 1.5, and times before 2001 come out negative.
double toStoredTime(const QDateTime& time) {
    return referenceDate().msecsTo(time) / 1000.0;
}

// Rounds instead of truncating, since a decimal fraction times 1000 can land just under the whole
// millisecond it stands for; truncation would then move the time back by 1 ms at a reload.
QDateTime fromStoredTime(double seconds) {
    return referenceDate().addMSecs(qint64(std::llround(seconds * 1000.0)));
}

QString trimmedName(const QString& name) {
    return name.trimmed();
}

// Names that are canonically equivalent Unicode texts are the same name.
bool sameName(const QString& a, const QString& b) {
    // The plain comparison comes first so that identical names skip normalization. Form D splits
    // composed letters, so "é" as one code point equals "e" followed by a combining accent; letter
    // case still counts.
    return a == b || a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

// QUuid::fromString reports failure with a null UUID, which is also the valid result for the
// all-zero text. Comparing with that text tells the two apart.
std::optional<QUuid> uuidFromText(const QString& text) {
    static const QString nil = QUuid().toString(QUuid::WithoutBraces);
    // 32 hex digits and 4 hyphens make 36 characters, so the form in braces, with 38, is refused.
    if (text.size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    if (id.isNull() && text != nil)
        return std::nullopt;
    return id;
}

// Checks the JSON types before converting anything, because the QJsonValue accessors return
// defaults on a mismatch and a wrong type would otherwise pass as an empty name or a zero time.
// Names are taken as stored: neither blank nor duplicate ones are refused here.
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
    // A missing or null lastUsedAt means never used; another non-number makes the whole snippet
    // unreadable.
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

// A number as QJsonDocument writes it: whole numbers that fit 64 bits as integers, others in
// their shortest form, and what JSON cannot hold as null.
void appendJsonNumber(QByteArray& json, double value) {
    if (!std::isfinite(value)) {
        json += "null";
        return;
    }
    // The upper bound is exclusive because 2^63 itself does not fit qint64, and converting it
    // would be undefined; -2^63 does fit. So 3.0 is written as 3, while 1.5 falls through to the
    // shortest form.
    if (std::trunc(value) == value && value >= -9223372036854775808.0 && value < 9223372036854775808.0) {
        json += QByteArray::number(qint64(value));
        return;
    }
    json += QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

// A string as QJsonDocument writes it. Text beyond ASCII, rare in snippets, is left to Qt's own
// writer so that its UTF-8 and its handling of broken surrogates stay exactly Qt's.
void appendJsonString(QByteArray& json, const QString& text) {
    const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii) {
        const QByteArray quoted = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        // The text was wrapped in a one-element array, so the output is the quoted string between
        // two brackets; dropping the first and last byte leaves just the string.
        json.append(quoted.constData() + 1, quoted.size() - 2);
        return;
    }
    static constexpr char hex[] = "0123456789abcdef";
    json += '"';
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u != '"' && u != '\\') {
            json += char(u);
            continue;
        }
        json += '\\';
        switch (u) {
        case '"':
            json += '"';
            break;
        case '\\':
            json += '\\';
            break;
        case '\b':
            json += 'b';
            break;
        case '\f':
            json += 'f';
            break;
        case '\n':
            json += 'n';
            break;
        case '\r':
            json += 'r';
            break;
        case '\t':
            json += 't';
            break;
        default:
            json += "u00";
            json += hex[u >> 4];
            json += hex[u & 0xf];
        }
    }
    json += '"';
}

} // namespace

// Times are hashed as instants, which agrees with QDateTime's equality: the same moment in two
// time zones compares equal and must hash equally. An absent last use counts as -1; a clash with a
// real time would only cost a collision.
size_t qHash(const Snippet& snippet, size_t seed) {
    return qHashMulti(seed, snippet.id, snippet.name, snippet.filter, snippet.createdAt.toMSecsSinceEpoch(),
                      snippet.lastUsedAt ? snippet.lastUsedAt->toMSecsSinceEpoch() : -1);
}

bool snippetRecencyOrder(const Snippet& a, const Snippet& b) {
    if (a.lastUsedAt && b.lastUsedAt)
        return *a.lastUsedAt > *b.lastUsedAt;
    // Exactly one of the two has been used here, and that one goes first. Equal times give false
    // both ways, as std::sort requires of its comparison.
    if (a.lastUsedAt || b.lastUsedAt)
        return a.lastUsedAt.has_value();
    return a.createdAt > b.createdAt;
}

SnippetsStore& SnippetsStore::shared() {
    // Allocated once and never deleted, so the store stays usable for code that runs during
    // program exit.
    static SnippetsStore* instance = new SnippetsStore(PreferenceStore::open());
    return *instance;
}

// Takes ownership of the store, which must not be null because load reads from it at once.
SnippetsStore::SnippetsStore(std::unique_ptr<QSettings> store, QObject* parent)
    : QObject(parent), m_store(std::move(store)) {
    load();
}

QByteArray SnippetsStore::encode(const QList<Snippet>& snippets) {
    // Written directly, byte for byte as QJsonDocument's compact form (a test holds them equal):
    // building a document of ten thousand objects first cost the window a visible pause.
    QByteArray json;
    // A guess of 160 bytes per snippet plus the two brackets, to spare repeated reallocation;
    // longer snippets still fit, as the array grows.
    json.reserve(qsizetype(snippets.size()) * 160 + 2);
    json += '[';
    bool first = true;
    for (const Snippet& snippet : snippets) {
        if (!first)
            json += ',';
        first = false;
        // QJsonObject keeps its keys sorted.
        json += "{\"createdAt\":";
        appendJsonNumber(json, toStoredTime(snippet.createdAt));
        json += ",\"filter\":";
        appendJsonString(json, snippet.filter);
        json += ",\"id\":";
        appendJsonString(json, snippet.id.toString(QUuid::WithoutBraces).toUpper());
        if (snippet.lastUsedAt) {
            json += ",\"lastUsedAt\":";
            appendJsonNumber(json, toStoredTime(*snippet.lastUsedAt));
        }
        json += ",\"name\":";
        appendJsonString(json, snippet.name);
        json += '}';
    }
    json += ']';
    return json;
}

// Bytes that do not parse give an empty document, so the loop has nothing to visit and the result
// is an empty list with `complete` false. An empty array `[]` also gives an empty list, but with
// `complete` true.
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

// Fills the list without emitting snippetsChanged. With no stored value it leaves the list as it
// is; a value that is not a byte array skips decoding and is treated as unreadable.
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
    // Must come before save, which overwrites the key the unreadable value was read from.
    const std::optional<QString> keptAs = keepUnreadableValue();
    save();
    const QString file = QFileInfo(m_store->fileName()).fileName();
    const QString found =
        m_snippets.isEmpty()
            ? QStringLiteral("The palette starts without them.")
            : QStringLiteral("The palette shows the %1 that could be read.").arg(m_snippets.size());
    // The status is meaningful here because save has just called sync, which attempts the write
    // and records a failure.
    if (m_store->status() != QSettings::NoError || !keptAs) {
        m_readProblem =
            found + QStringLiteral(" They stay stored as they were in “%1” (%2), which could not be "
                                   "written.")
                        .arg(file, m_store->fileName());
        return;
    }
    // The arguments go into the literal alone, before it is joined to `found`, and all in one
    // call, so a percent sign in the path is not taken for a placeholder.
    m_readProblem = found + QStringLiteral(" What was stored is kept in “%1” (%2) under the key “%3”.")
                                .arg(file, m_store->fileName(), *keptAs);
}

std::optional<QString> SnippetsStore::keepUnreadableValue() {
    if (!m_unreadable.isValid())
        return std::nullopt;
    QString key = kBackupKey;
    // Earlier backups are never overwritten: the keys tried are snippetsUnreadable, then
    // snippetsUnreadable2, snippetsUnreadable3 and so on until one is free.
    for (int n = 2; m_store->contains(key); ++n)
        key = kBackupKey + QString::number(n);
    m_store->setValue(key, m_unreadable);
    // Clearing makes the move happen once; later calls from save find nothing to keep.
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

// Signals only on a real difference, which is why callers edit a copy and not m_snippets itself.
// The signal goes out before the caller's save, so listeners see the new list while the store may
// still hold the old one.
void SnippetsStore::setSnippets(const QList<Snippet>& snippets) {
    if (snippets == m_snippets)
        return;
    m_snippets = snippets;
    emit snippetsChanged();
}

bool SnippetsStore::nameTaken(const QString& name, const std::optional<QUuid>& except) const {
    return std::any_of(m_snippets.cbegin(), m_snippets.cend(), [&](const Snippet& snippet) {
        // With no `except` the id test is true for each snippet, so add checks the whole list;
        // rename passes its own id, so a snippet can keep its name or change its letter case.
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
    // An unknown id counts as success and writes nothing. The name checks come first, so an empty
    // or taken name is refused even then.
    if (it == snippets.end())
        return std::nullopt;
    it->name = trimmed;
    setSnippets(snippets);
    save();
    return std::nullopt;
}

// An unknown id leaves the list equal, so no signal is sent, though the list is still saved.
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
