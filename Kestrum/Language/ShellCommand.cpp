/*
 * Turns a run's filter and options into a pasteable shell line, picks an export format from the
 * filter's "@" names, and tells whether a text is JSON. The shown command is built from the
 * engine's own argument list, with quotes added only where it prints a value or the filter. Format
 * detection scans the filter outside strings, and the format found selects the file types offered.
 * The JSON test goes from cheap to costly: first character, size, simdjson, and jq's reader for
 * numbers simdjson refuses.
 */
#include "Kestrum/Language/ShellCommand.h"

#include "Cinder/JV.h"

#include <simdjson.h>

#include <limits>

namespace {

// These options are followed by two words, a name and a value, where "--indent" has one; the
// command line uses this to know what to quote.
bool isVariableOption(const QString& argument) {
    return argument == u"--arg" || argument == u"--argjson" || argument == u"--rawfile" ||
           argument == u"--slurpfile";
}

// In UTF-8 bytes. Above it looksLikeJSON answers from the first character alone, so a long text
// costs no parse.
constexpr qsizetype kLongJSONBytes = 1'000'000;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether every number outside strings is -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?.
bool numbersFollowJSONGrammar(QByteArrayView text) {
    const qsizetype size = text.size();
    // Moves the caller's index past a run of digits and reports whether there was at least one, so
    // "1." and "1e" fail.
    const auto digits = [&](qsizetype& at) {
        const qsizetype start = at;
        while (at < size && isDigit(text[at]))
            ++at;
        return at > start;
    };
    bool inString = false;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            continue;
        }
        // Outside a number these never stand in JSON.
        if (c == '.' || c == '+')
            return false;
        if (c != '-' && !isDigit(c))
            continue;
        qsizetype at = i + (c == '-' ? 1 : 0);
        // A leading zero is taken alone: in "01" the scan stops at the "1", which the check after
        // the exponent then refuses.
        if (at < size && text[at] == '0')
            ++at;
        else if (!digits(at))
            return false;
        if (at < size && text[at] == '.' && !digits(++at))
            return false;
        if (at < size && (text[at] == 'e' || text[at] == 'E')) {
            ++at;
            if (at < size && (text[at] == '+' || text[at] == '-'))
                ++at;
            if (!digits(at))
                return false;
        }
        // What follows a complete number must not continue it, which turns down "1.2.3" and "1-2".
        if (at < size && (isDigit(text[at]) || text[at] == '.' || text[at] == 'e' || text[at] == 'E' ||
                          text[at] == '+' || text[at] == '-'))
            return false;
        // Steps back one because the loop adds one: for "12," at ends at 2, i becomes 1, and the
        // next character read is the comma.
        i = at - 1;
    }
    return true;
}

} // namespace

QString shellQuoted(const QString& text) {
    QString quoted = text;
    // Nothing can be escaped inside single quotes, so each one closes the string, adds an escaped
    // quote and reopens it: it's becomes 'it'\''s'.
    quoted.replace(u'\'', QLatin1String("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString jqCommandLine(const JQOptions& options, const QString& filter) {
    const QString placeholder = QStringLiteral("<input.json>");
    // The engine's own argument list, so the shown command shields a filter that starts with
    // "-" exactly as a run does.
    const QStringList arguments = CLIEngine::arguments(filter, placeholder, options);
    // The last two arguments are the filter and the input path; everything before them is options.
    const qsizetype optionCount = arguments.size() - 2;
    QStringList words = {QStringLiteral("jq")};
    for (qsizetype i = 0; i < optionCount; ++i) {
        const QString& argument = arguments[i];
        words << argument;
        if (isVariableOption(argument)) {
            // Each word is taken only while it lies among the options, so a short list never pulls
            // in the filter as a name or value.
            if (i + 1 < optionCount)
                words << arguments[++i];
            if (i + 1 < optionCount)
                words << shellQuoted(arguments[++i]);
        } else if (argument == u"--indent" && i + 1 < optionCount) {
            words << arguments[++i];
        }
    }
    words << shellQuoted(arguments[optionCount]) << placeholder;
    return words.join(u' ');
}

std::optional<OutputFormat> outputFormatForName(QStringView name) {
    if (name == u"json")
        return OutputFormat::json;
    if (name == u"csv")
        return OutputFormat::csv;
    if (name == u"tsv")
        return OutputFormat::tsv;
    if (name == u"html")
        return OutputFormat::html;
    // Encoders and decoders of both bases share one format, which exports as plain text.
    if (name == u"base64" || name == u"base64d" || name == u"base32" || name == u"base32d")
        return OutputFormat::base64;
    if (name == u"uri")
        return OutputFormat::uri;
    if (name == u"sh")
        return OutputFormat::sh;
    return std::nullopt;
}

std::optional<OutputFormat> outputFormatInFilter(QStringView filter) {
    std::optional<OutputFormat> result;
    const qsizetype n = filter.size();
    bool inString = false;
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = filter[i].unicode();
        if (inString) {
            if (c == u'"') {
                inString = false;
            } else if (c == u'\\') {
                // A backslash as the last unit has nothing to skip, so the scan ends with what it
                // has found.
                if (i + 1 >= n)
                    return result;
                ++i;
            }
            ++i;
        } else if (c == u'"') {
            inString = true;
            ++i;
        } else if (c == u'@') {
            qsizetype end = i + 1;
            // Digits belong to the name so that "base32d" is read whole; a capital ends it, so
            // "@CSV" yields no name.
            while (end < n && ((filter[end] >= u'0' && filter[end] <= u'9') ||
                               (filter[end] >= u'a' && filter[end] <= u'z')))
                ++end;
            if (end > i + 1) {
                // The last known name wins: "@json | @csv" gives csv, and an unknown name after it
                // leaves csv in place.
                if (auto format = outputFormatForName(filter.mid(i + 1, end - i - 1)))
                    result = format;
            }
            i = end;
        } else {
            ++i;
        }
    }
    return result;
}

// The format's own type comes first and plain text last, so the list is never empty.
QList<ExportContentType> exportContentTypes(OutputFormat format) {
    const ExportContentType plainText{QStringLiteral("text/plain"), QStringLiteral("txt")};
    switch (format) {
    case OutputFormat::json:
        return {{QStringLiteral("application/json"), QStringLiteral("json")}, plainText};
    case OutputFormat::csv:
        return {{QStringLiteral("text/csv"), QStringLiteral("csv")}, plainText};
    case OutputFormat::tsv:
        return {{QStringLiteral("text/tab-separated-values"), QStringLiteral("tsv")}, plainText};
    case OutputFormat::html:
        return {{QStringLiteral("text/html"), QStringLiteral("html")}, plainText};
    case OutputFormat::sh:
        return {{QStringLiteral("application/x-shellscript"), QStringLiteral("sh")}, plainText};
    case OutputFormat::base64:
    case OutputFormat::uri:
    case OutputFormat::text:
        break;
    }
    return {plainText};
}

bool looksLikeJSON(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    const QChar first = trimmed.front();
    // Only these characters can begin a JSON value, so ordinary text is turned away before the
    // conversion and parse.
    if (!(first == u'{' || first == u'[' || first == u'-' || first == u't' || first == u'f' ||
          first == u'n' || first == u'"' || (first >= u'0' && first <= u'9')))
        return false;
    const QByteArray utf8 = trimmed.toUtf8();
    if (utf8.size() > kLongJSONBytes)
        return true;
    return isOneJSONValue(utf8);
}

bool isOneJSONValue(const QByteArray& utf8) {
    // This parse call copies the bytes into a padded buffer when it needs to, so the caller need
    // not provide spare room.
    simdjson::dom::parser parser;
    const simdjson::error_code error = parser.parse(utf8.constData(), size_t(utf8.size())).error();
    // Success and every error except a refused number are final here.
    if (error != simdjson::NUMBER_ERROR)
        return !error;
    // simdjson refuses numbers beyond 64 bits (100000000000000000000000000001, 1e999), which JSON
    // allows and jq keeps exactly. jq's own reader decides those, once every number is known to
    // follow JSON's grammar (jq also takes "01" or ".5").
    if (utf8.size() > std::numeric_limits<int>::max() || !numbersFollowJSONGrammar(utf8))
        return false;
    // The length goes to jq as an int, which is why larger texts were turned away above rather
    // than narrowed.
    return JV(jv_parse_sized(utf8.constData(), int(utf8.size()))).isValid();
}
