#include "Kestrum/Model/TMTheme.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QXmlStreamReader>

#include <array>
#include <functional>

namespace {

// Deeper nesting than this is no theme; the limit keeps a hostile file from exhausting the stack.
constexpr int kMaxDepth = 256;

// Moves to the next start or end element, skipping white space, comments and processing
// instructions. Any other text between elements makes the list malformed.
bool nextElement(QXmlStreamReader& xml) {
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
        case QXmlStreamReader::EndElement:
            return true;
        case QXmlStreamReader::Characters:
            if (!xml.isWhitespace())
                return false;
            break;
        case QXmlStreamReader::Invalid:
            return false;
        default:
            break;
        }
    }
    return false;
}

std::optional<QString> elementText(QXmlStreamReader& xml) {
    QString text = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
    if (xml.hasError())
        return std::nullopt;
    return text;
}

// Reads the value whose start element is the current token; on return the reader stands on
// that value's end element.
std::optional<QVariant> readValue(QXmlStreamReader& xml, int depth) {
    if (depth > kMaxDepth)
        return std::nullopt;
    const QStringView tag = xml.name();
    if (tag == u"dict") {
        QVariantMap map;
        while (nextElement(xml)) {
            if (xml.isEndElement())
                return map;
            if (xml.name() != u"key")
                return std::nullopt;
            const std::optional<QString> key = elementText(xml);
            if (!key || !nextElement(xml) || !xml.isStartElement())
                return std::nullopt;
            const std::optional<QVariant> value = readValue(xml, depth + 1);
            if (!value)
                return std::nullopt;
            map.insert(*key, *value);
        }
        return std::nullopt;
    }
    if (tag == u"array") {
        QVariantList list;
        while (nextElement(xml)) {
            if (xml.isEndElement())
                return list;
            const std::optional<QVariant> value = readValue(xml, depth + 1);
            if (!value)
                return std::nullopt;
            list.append(*value);
        }
        return std::nullopt;
    }
    const bool isTrue = tag == u"true";
    const bool isFalse = tag == u"false";
    const QString tagName = tag.toString();
    const std::optional<QString> text = elementText(xml);
    if (!text)
        return std::nullopt;
    if (tagName == u"string")
        return QVariant(*text);
    if (isTrue || isFalse) {
        if (!text->isEmpty())
            return std::nullopt;
        return QVariant(isTrue);
    }
    if (tagName == u"integer") {
        bool ok = false;
        const qint64 value = text->trimmed().toLongLong(&ok, 0);
        return ok ? std::optional<QVariant>(QVariant(value)) : std::nullopt;
    }
    if (tagName == u"real") {
        bool ok = false;
        const double value = text->trimmed().toDouble(&ok);
        return ok ? std::optional<QVariant>(QVariant(value)) : std::nullopt;
    }
    if (tagName == u"data") {
        QByteArray base64 = text->toLatin1();
        base64.replace(' ', "").replace('\n', "").replace('\t', "").replace('\r', "");
        const auto decoded = QByteArray::fromBase64Encoding(base64);
        return decoded ? std::optional<QVariant>(QVariant(*decoded)) : std::nullopt;
    }
    if (tagName == u"date") {
        const QDateTime date = QDateTime::fromString(text->trimmed(), Qt::ISODate);
        return date.isValid() ? std::optional<QVariant>(QVariant(date)) : std::nullopt;
    }
    return std::nullopt;
}

bool isDictionary(const QVariant& value) {
    return value.typeId() == QMetaType::QVariantMap;
}

// The words a scope selector names: each comma-separated piece counts as its last word.
QStringList scopeWords(const QString& scope) {
    QStringList words;
    for (const QString& piece : scope.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        qsizetype start = 0;
        qsizetype end = piece.size();
        while (start < end && (piece[start] == u' ' || piece[start] == u'\t'))
            ++start;
        while (end > start && (piece[end - 1] == u' ' || piece[end - 1] == u'\t'))
            --end;
        const QStringList parts = piece.mid(start, end - start).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!parts.isEmpty())
            words.append(parts.last());
    }
    return words;
}

// A rule's word selects a scope when it is the scope itself or one of its dot-separated ancestors.
bool selects(const QString& word, const QString& scope) {
    if (word == scope)
        return true;
    return scope.size() > word.size() && scope.startsWith(word) && scope[word.size()] == u'.';
}

// The scopes each colour of the panes is looked up under, the first that a rule selects winning.
const QStringList kStringScopes{"string.quoted.double.json", "string.quoted.double", "string.quoted",
                                "string"};
const QStringList kKeyScopes{"support.type.property-name.json", "support.type.property-name",
                             "meta.structure.dictionary.key.json", "meta.object-key.json", "entity.name.tag"};
const QStringList kNumberScopes{"constant.numeric.json", "constant.numeric"};
const QStringList kKeywordScopes{"constant.language.json", "constant.language", "keyword"};
const QStringList kPunctuationScopes{"punctuation.separator", "punctuation.definition", "punctuation"};

// The theme's settings array, taken in entry by entry: only what the colours need is kept, so a
// theme of any number of rules costs no more memory than one of a few.
class SettingsFold {
public:
    SettingsFold() {
        for (const QStringList* list :
             {&kStringScopes, &kKeyScopes, &kNumberScopes, &kKeywordScopes, &kPunctuationScopes})
            for (const QString& scope : *list)
                m_best.insert(scope, {});
    }

    void add(const QVariantMap& entry) {
        const QString scopeKey = QStringLiteral("scope");
        const QString settingsKey = QStringLiteral("settings");
        const QVariant settings = entry.value(settingsKey);
        // The global entry is the first without a scope, else the first.
        if (m_entries++ == 0)
            m_firstSettings = settings;
        if (!m_global && !entry.contains(scopeKey))
            m_global = settings;
        const QVariant scope = entry.value(scopeKey);
        if (scope.typeId() != QMetaType::QString || !isDictionary(settings))
            return;
        const std::optional<QColor> color =
            parseHexColor(settings.toMap().value(QStringLiteral("foreground")));
        if (!color)
            return;
        // For each scope looked up, the rule whose word selects it and is the longest, the
        // earlier between words of equal length.
        for (const QString& word : scopeWords(scope.toString()))
            for (auto best = m_best.begin(); best != m_best.end(); ++best)
                if (selects(word, best.key()) && (!best->color || word.size() > best->wordLength))
                    *best = {word.size(), *color};
    }

    bool isEmpty() const { return m_entries == 0; }
    QVariant globalSettings() const { return m_global.value_or(m_firstSettings); }

    // The colour of the first of `scopes` that any rule selects.
    std::optional<QColor> resolve(const QStringList& scopes) const {
        for (const QString& scope : scopes)
            if (const std::optional<QColor>& color = m_best.value(scope).color)
                return color;
        return std::nullopt;
    }

private:
    struct Best {
        qsizetype wordLength = 0;
        std::optional<QColor> color;
    };
    QHash<QString, Best> m_best;
    qint64 m_entries = 0;
    QVariant m_firstSettings;
    std::optional<QVariant> m_global;
};

// Reads the array whose start element is the current token into `fold`, one entry at a time;
// false when it is malformed or holds anything but dictionaries.
bool readSettings(QXmlStreamReader& xml, int depth, SettingsFold& fold) {
    while (nextElement(xml)) {
        if (xml.isEndElement())
            return true;
        const std::optional<QVariant> entry = readValue(xml, depth + 1);
        if (!entry || !isDictionary(*entry))
            return false;
        fold.add(entry->toMap());
    }
    return false;
}

// Reads a whole property list whose root value `readRoot` reads (the reader standing on its
// start element, and left on its end element); false when the bytes are not a well-formed list.
bool readDocument(const QByteArray& bytes, const std::function<bool(QXmlStreamReader&)>& readRoot) {
    QXmlStreamReader xml(bytes);
    if (!nextElement(xml) || !xml.isStartElement())
        return false;
    const bool wrapped = xml.name() == u"plist";
    if (wrapped && (!nextElement(xml) || !xml.isStartElement()))
        return false;
    if (!readRoot(xml))
        return false;
    if (wrapped && (!nextElement(xml) || !xml.isEndElement()))
        return false;
    // The rest may hold only white space and comments.
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement ||
            (token == QXmlStreamReader::Characters && !xml.isWhitespace()))
            return false;
    }
    return !xml.hasError();
}

} // namespace

std::optional<QVariant> readPropertyList(const QByteArray& bytes) {
    std::optional<QVariant> root;
    const bool read = readDocument(bytes, [&](QXmlStreamReader& xml) {
        root = readValue(xml, 0);
        return root.has_value();
    });
    return read ? root : std::nullopt;
}

std::optional<double> hexComponent(const QString& text, qsizetype offset, qsizetype length) {
    if (length <= 0 || offset < 0 || offset + length > text.size())
        return std::nullopt;
    int value = 0;
    for (qsizetype i = offset; i < offset + length; ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value / (length == 1 ? 15.0 : 255.0);
}

std::optional<QColor> parseHexColor(const QVariant& value) {
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString raw = value.toString();
    qsizetype start = 0;
    qsizetype end = raw.size();
    while (start < end && (raw[start] == u' ' || raw[start] == u'\t'))
        ++start;
    while (end > start && (raw[end - 1] == u' ' || raw[end - 1] == u'\t'))
        --end;
    const QString text = raw.mid(start, end - start);
    if (!text.startsWith(QLatin1Char('#')))
        return std::nullopt;
    const QString digits = text.mid(1);
    const qsizetype length = digits.size();
    if (length != 8 && length != 6 && length != 3)
        return std::nullopt;
    const qsizetype width = length == 3 ? 1 : 2;
    std::array<double, 4> components{0, 0, 0, 1.0};
    for (qsizetype i = 0; i < length / width; ++i) {
        const std::optional<double> component = hexComponent(digits, i * width, width);
        if (!component)
            return std::nullopt;
        components[i] = *component;
    }
    return QColor::fromRgbF(float(components[0]), float(components[1]), float(components[2]),
                            float(components[3]));
}

std::optional<TMTheme> parseTMTheme(const QByteArray& bytes) {
    // The root dictionary is read key by key and its settings array entry by entry; a later
    // value of a repeated key replaces the earlier one, as in the dictionary read whole.
    std::optional<SettingsFold> fold;
    QVariant nameValue;
    const bool read = readDocument(bytes, [&](QXmlStreamReader& xml) {
        if (xml.name() != u"dict")
            return false;
        while (nextElement(xml)) {
            if (xml.isEndElement())
                return true;
            if (xml.name() != u"key")
                return false;
            const std::optional<QString> key = elementText(xml);
            if (!key || !nextElement(xml) || !xml.isStartElement())
                return false;
            if (*key == u"settings" && xml.name() == u"array") {
                fold.emplace();
                if (!readSettings(xml, 1, *fold))
                    return false;
                continue;
            }
            const std::optional<QVariant> value = readValue(xml, 1);
            if (!value)
                return false;
            if (*key == u"settings")
                fold.reset();
            else if (*key == u"name")
                nameValue = *value;
        }
        return false;
    });
    if (!read || !fold || fold->isEmpty())
        return std::nullopt;

    const QVariant globalSettings = fold->globalSettings();
    if (!isDictionary(globalSettings))
        return std::nullopt;
    const QVariantMap globalMap = globalSettings.toMap();
    const std::optional<QColor> background = parseHexColor(globalMap.value(QStringLiteral("background")));
    const std::optional<QColor> foreground = parseHexColor(globalMap.value(QStringLiteral("foreground")));
    if (!background || !foreground)
        return std::nullopt;

    const QColor string = fold->resolve(kStringScopes).value_or(*foreground);
    const QColor key = fold->resolve(kKeyScopes).value_or(string);
    const QColor number = fold->resolve(kNumberScopes).value_or(*foreground);
    const QColor keyword = fold->resolve(kKeywordScopes).value_or(*foreground);
    const QColor punctuation = fold->resolve(kPunctuationScopes).value_or(*foreground);

    QString name;
    if (nameValue.typeId() == QMetaType::QString)
        name = nameValue.toString().trimmed();
    if (name.isEmpty())
        name = QStringLiteral("Colour Scheme");

    return TMTheme{name, *background, *foreground, key, string, number, keyword, punctuation};
}
