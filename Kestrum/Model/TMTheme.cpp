#include "Kestrum/Model/TMTheme.h"

#include <QDateTime>
#include <QList>
#include <QXmlStreamReader>

#include <array>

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

struct Rule {
    QString word;
    QColor color;
};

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

// The colour of the first candidate scope that any rule selects; the longest word wins, and
// the earlier rule between words of equal length.
std::optional<QColor> resolve(const QList<Rule>& rules, const QStringList& candidates) {
    for (const QString& candidate : candidates) {
        const Rule* best = nullptr;
        for (const Rule& rule : rules) {
            if (selects(rule.word, candidate) && (!best || rule.word.size() > best->word.size()))
                best = &rule;
        }
        if (best)
            return best->color;
    }
    return std::nullopt;
}

} // namespace

std::optional<QVariant> readPropertyList(const QByteArray& bytes) {
    QXmlStreamReader xml(bytes);
    if (!nextElement(xml) || !xml.isStartElement())
        return std::nullopt;
    const bool wrapped = xml.name() == u"plist";
    if (wrapped && (!nextElement(xml) || !xml.isStartElement()))
        return std::nullopt;
    std::optional<QVariant> root = readValue(xml, 0);
    if (!root)
        return std::nullopt;
    if (wrapped && (!nextElement(xml) || !xml.isEndElement()))
        return std::nullopt;
    // The rest may hold only white space and comments.
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement ||
            (token == QXmlStreamReader::Characters && !xml.isWhitespace()))
            return std::nullopt;
    }
    if (xml.hasError())
        return std::nullopt;
    return root;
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
    const std::optional<QVariant> root = readPropertyList(bytes);
    if (!root || !isDictionary(*root))
        return std::nullopt;
    const QVariantMap rootMap = root->toMap();
    const QVariant settingsValue = rootMap.value(QStringLiteral("settings"));
    if (settingsValue.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList elements = settingsValue.toList();
    if (elements.isEmpty())
        return std::nullopt;
    QList<QVariantMap> entries;
    for (const QVariant& element : elements) {
        if (!isDictionary(element))
            return std::nullopt;
        entries.append(element.toMap());
    }

    const QString scopeKey = QStringLiteral("scope");
    const QString settingsKey = QStringLiteral("settings");
    const QString foregroundKey = QStringLiteral("foreground");
    auto global = std::find_if(entries.cbegin(), entries.cend(),
                               [&](const QVariantMap& entry) { return !entry.contains(scopeKey); });
    if (global == entries.cend())
        global = entries.cbegin();
    const QVariant globalSettings = global->value(settingsKey);
    if (!isDictionary(globalSettings))
        return std::nullopt;
    const QVariantMap globalMap = globalSettings.toMap();
    const std::optional<QColor> background = parseHexColor(globalMap.value(QStringLiteral("background")));
    const std::optional<QColor> foreground = parseHexColor(globalMap.value(foregroundKey));
    if (!background || !foreground)
        return std::nullopt;

    QList<Rule> rules;
    for (const QVariantMap& entry : entries) {
        const QVariant scope = entry.value(scopeKey);
        const QVariant settings = entry.value(settingsKey);
        if (scope.typeId() != QMetaType::QString || !isDictionary(settings))
            continue;
        const std::optional<QColor> color = parseHexColor(settings.toMap().value(foregroundKey));
        if (!color)
            continue;
        for (const QString& word : scopeWords(scope.toString()))
            rules.append({word, *color});
    }

    auto scopes = [](std::initializer_list<const char*> names) {
        QStringList list;
        for (const char* name : names)
            list.append(QString::fromLatin1(name));
        return list;
    };
    const QColor string =
        resolve(rules,
                scopes({"string.quoted.double.json", "string.quoted.double", "string.quoted", "string"}))
            .value_or(*foreground);
    const QColor key = resolve(rules, scopes({"support.type.property-name.json", "support.type.property-name",
                                              "meta.structure.dictionary.key.json", "meta.object-key.json",
                                              "entity.name.tag"}))
                           .value_or(string);
    const QColor number =
        resolve(rules, scopes({"constant.numeric.json", "constant.numeric"})).value_or(*foreground);
    const QColor keyword = resolve(rules, scopes({"constant.language.json", "constant.language", "keyword"}))
                               .value_or(*foreground);
    const QColor punctuation =
        resolve(rules, scopes({"punctuation.separator", "punctuation.definition", "punctuation"}))
            .value_or(*foreground);

    QString name;
    const QVariant nameValue = rootMap.value(QStringLiteral("name"));
    if (nameValue.typeId() == QMetaType::QString)
        name = nameValue.toString().trimmed();
    if (name.isEmpty())
        name = QStringLiteral("Colour Scheme");

    return TMTheme{name, *background, *foreground, key, string, number, keyword, punctuation};
}
