#pragma once

#include "Cinder/CLIEngine.h"
#include "Cinder/JQOptions.h"

#include <QList>
#include <QString>

#include <optional>

// The shell command that reproduces a run with the jq executable, for the user to copy:
// options, the filter and the placeholder "<input.json>", values and filter shell-quoted.
QString jqCommandLine(const JQOptions& options, const QString& filter);
// `text` as one POSIX shell word: between single quotes, each ' written as '\''.
QString shellQuoted(const QString& text);

// The kind of text a filter produces.
enum class OutputFormat { json, csv, tsv, html, base64, uri, sh, text };

// The last @ format of the filter that stands outside string literals, or nothing.
std::optional<OutputFormat> outputFormatInFilter(QStringView filter);
// The format of one @ name given without its "@".
std::optional<OutputFormat> outputFormatForName(QStringView name);

// A file type an output can be saved as.
struct ExportContentType {
    QString mimeType;
    QString suffix; // without the dot

    bool operator==(const ExportContentType&) const = default;
};

// The file types for output of `format`, preferred first.
QList<ExportContentType> exportContentTypes(OutputFormat format);

// Whether output text is a single JSON value (any text over 1,000,000 bytes with a JSON-like
// first character counts without reading it).
bool looksLikeJSON(const QString& text);
// Whether the whole text is exactly one JSON value (blanks around it allowed), read strictly.
bool isOneJSONValue(const QByteArray& utf8);
