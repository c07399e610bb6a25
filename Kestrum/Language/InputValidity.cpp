#include "Kestrum/Language/InputValidity.h"

#include <cstring>
#include <optional>

namespace {

bool isBlank(char c) {
    // A carriage return before the line feed belongs to the line end, so CR LF lines read as lines.
    return c == ' ' || c == '\t' || c == '\r';
}

QString topLevelSummary(const TopLevelValue& top) {
    switch (top.kind) {
    case TopLevelValue::Kind::array:
        return QStringLiteral("Array · %1 item%2").arg(top.count).arg(top.count == 1 ? "" : "s");
    case TopLevelValue::Kind::object:
        return QStringLiteral("Object · %1 key%2").arg(top.count).arg(top.count == 1 ? "" : "s");
    case TopLevelValue::Kind::other:
        break;
    }
    return QStringLiteral("Valid JSON");
}

} // namespace

ValiditySummary summarizeValidity(const QByteArray& utf8, qint64 sampleSize,
                                  JSONDocumentReader* sharedReader) {
    if (utf8.isEmpty())
        return {JSONValidity::empty(), {}};
    // The bytes the array has allocated past its end serve as the reader's padding, so a large
    // input is not copied.
    const char* begin = utf8.constData();
    const qsizetype readable = std::max(utf8.capacity(), utf8.size());

    std::optional<JSONDocumentReader> ownReader;
    JSONDocumentReader& reader = sharedReader ? *sharedReader : ownReader.emplace();
    reader.fitTo(utf8.size());
    DocumentPaths paths;
    TopLevelValue top;
    if (reader.read(utf8, readable, &paths, kPathIndexLimit, sampleSize, &top)) {
        std::vector<DocumentPaths> documents;
        documents.push_back(std::move(paths));
        return {JSONValidity::valid(topLevelSummary(top)), std::move(documents)};
    }

    // JSON Lines: one value per line. A text without a line feed is one line, already read.
    if (!std::memchr(begin, '\n', size_t(utf8.size())))
        return {JSONValidity::invalid(), {}};
    std::vector<DocumentPaths> documents;
    qint64 count = 0;
    qsizetype start = 0;
    while (start <= utf8.size()) {
        const char* lineFeed =
            static_cast<const char*>(std::memchr(begin + start, '\n', size_t(utf8.size() - start)));
        const qsizetype end = lineFeed ? qsizetype(lineFeed - begin) : utf8.size();
        qsizetype first = start;
        qsizetype last = end;
        while (first < last && isBlank(begin[first]))
            ++first;
        while (last > first && isBlank(begin[last - 1]))
            --last;
        if (last > first) {
            const bool indexed = count < kPathIndexDocumentLimit;
            DocumentPaths linePaths;
            if (!reader.read(QByteArrayView(begin + first, last - first), readable - first,
                             indexed ? &linePaths : nullptr, kPathIndexLimit, sampleSize))
                return {JSONValidity::invalid(), {}};
            if (indexed)
                documents.push_back(std::move(linePaths));
            ++count;
        }
        start = end + 1;
    }
    if (count < 2)
        return {JSONValidity::invalid(), {}};
    return {JSONValidity::ndjson(count), std::move(documents)};
}
