/*
 * Writes a jq filter and its options as a shell command, finds the output format a filter names,
 * and maps that format to content types and file extensions for export. outputFormatInFilter scans
 * the filter text and leaves the name lookup to outputFormatForName. looksLikeJSON stands apart
 * and judges whether a text is probably JSON.
 */
#include "Kestrum/Editing/ShellCommand.h"

#include <simdjson.h>

namespace {

bool isVariableOption(const QString& argument) {
    return argument == u"--arg" || argument == u"--argjson" || argument == u"--rawfile" ||
           argument == u"--slurpfile";
}

constexpr qsizetype kLongJSONBytes = 1'000'000;

} // namespace

QString shellQuoted(const QString& text) {
    // Inside single quotes only the quote itself is special to the shell, so each one closes the
    // string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    QString quoted = text;
    quoted.replace(u'\'', QLatin1String("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString jqCommandLine(const JQOptions& options, const QString& filter) {
    const QString placeholder = QStringLiteral("<input.json>");
    // The engine's own argument list, so the shown command shields a filter that starts with
    // "-" exactly as a run does.
    const QStringList arguments = CLIEngine::arguments(filter, placeholder, options);
    // The last two arguments are the filter and the input path, which are added after the loop.
    const qsizetype optionCount = arguments.size() - 2;
    QStringList words = {QStringLiteral("jq")};
    for (qsizetype i = 0; i < optionCount; ++i) {
        const QString& argument = arguments[i];
        words << argument;
        // These options take a name and a value, and the value is quoted: --arg v "a b" is shown
        // as --arg v 'a b'. Consuming both here keeps a value that reads like an option from being
        // treated as one.
        if (isVariableOption(argument)) {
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
    // The decoding and base32 names share one format with base64.
    if (name == u"base64" || name == u"base64d" || name == u"base32" || name == u"base32d")
        return OutputFormat::base64;
    if (name == u"uri")
        return OutputFormat::uri;
    if (name == u"sh")
        return OutputFormat::sh;
    return std::nullopt;
}

// The last known name outside string literals wins: @csv followed by @json gives json, and an
// unknown name after them changes nothing.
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
                if (i + 1 >= n)
                    return result;
                // Steps over the escaped character, so \" does not end the string.
                ++i;
            }
            ++i;
        } else if (c == u'"') {
            inString = true;
            ++i;
        } else if (c == u'@') {
            qsizetype end = i + 1;
            // Digits belong to the name, as in @base32d.
            while (end < n && ((filter[end] >= u'0' && filter[end] <= u'9') ||
                               (filter[end] >= u'a' && filter[end] <= u'z')))
                ++end;
            if (end > i + 1) {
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
        // These have no type of their own here and are offered as plain text only.
        break;
    }
    return {plainText};
}

bool looksLikeJSON(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    const QChar first = trimmed.front();
    if (!(first == u'{' || first == u'[' || first == u'-' || first == u't' || first == u'f' ||
          first == u'n' || first == u'"' || (first >= u'0' && first <= u'9')))
        return false;
    const QByteArray utf8 = trimmed.toUtf8();
    // Above 1,000,000 bytes the first character alone decides, which spares a full parse. A
    // shorter text such as "true story", without the quotes, passes the first check but is then
    // rejected by the parser.
    if (utf8.size() > kLongJSONBytes)
        return true;
    simdjson::dom::parser parser;
    return !parser.parse(utf8.constData(), size_t(utf8.size())).error();
}
