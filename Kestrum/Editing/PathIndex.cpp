/*
 * Walks parsed JSON breadth first and gathers the distinct jq paths of its keys and array elements
 * as sorted texts. collectInto walks one document for both collectPaths and buildPathIndex, and
 * the latter merges several results under one limit. The set of paths also stores the prefixes of
 * values still queued, so nothing may be erased from it during a walk. isIdentifierLike applies to
 * UTF-16 keys the same rule by which the walk decides on quoting.
 */
#include "Kestrum/Editing/PathIndex.h"

#include <simdjson.h>

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>

namespace {

bool isIdentifierStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isIdentifierPart(char c) {
    return isIdentifierStart(c) || (c >= '0' && c <= '9');
}

bool isIdentifierLikeUtf8(std::string_view key) {
    return !key.empty() && isIdentifierStart(key.front()) &&
           std::all_of(key.begin() + 1, key.end(), isIdentifierPart);
}

// Key name becomes .name, while first name becomes ."first name"; a quote or backslash within is
// escaped, so a"b gives ."a\"b". The empty key is quoted too, as ."".
void appendKeyStep(std::string& path, std::string_view key) {
    path += '.';
    if (isIdentifierLikeUtf8(key)) {
        path += key;
        return;
    }
    path += '"';
    for (char c : key) {
        if (c == '\\' || c == '"')
            path += '\\';
        path += c;
    }
    path += '"';
}

// Paths are kept as UTF-8, whose byte order is code point order, and become texts at the end.
QStringList sortedTexts(const std::unordered_set<std::string>& paths) {
    std::vector<std::string_view> sorted(paths.begin(), paths.end());
    std::sort(sorted.begin(), sorted.end());
    QStringList texts;
    texts.reserve(qsizetype(sorted.size()));
    for (std::string_view path : sorted)
        texts << QString::fromUtf8(path.data(), qsizetype(path.size()));
    return texts;
}

void collectInto(std::unordered_set<std::string>& paths, const simdjson::dom::element& root, size_t limit,
                 qint64 sampleSize) {
    // Raised to 1 before the cast, since a negative size would become a huge size_t.
    const size_t sample = size_t(std::max<qint64>(sampleSize, 1));
    static const std::string noPrefix;
    // A prefix points at its copy in `paths`: set nodes never move.
    std::deque<std::pair<const std::string*, simdjson::dom::element>> queue;
    queue.emplace_back(&noPrefix, root);
    std::string path;
    // Shallow paths come first, so reaching the limit drops the deeper ones. For {"a":[{"b":1}]}
    // the walk adds .a, then .a[], then .a[].b.
    while (!queue.empty() && paths.size() < limit) {
        const auto [prefix, value] = queue.front();
        queue.pop_front();
        simdjson::dom::object object;
        simdjson::dom::array array;
        if (!value.get(object)) {
            for (const simdjson::dom::key_value_pair member : object) {
                if (paths.size() >= limit)
                    break;
                path = *prefix;
                appendKeyStep(path, member.key);
                // A path seen before yields the existing set entry, yet its value is still queued:
                // a later array element may hold keys the earlier ones lacked.
                queue.emplace_back(&*paths.insert(path).first, member.value);
            }
        } else if (!value.get(array) && array.begin() != array.end()) {
            path = *prefix;
            // A root array needs the leading dot: .[] there, but .a[] below .a, and .[][] for an
            // array inside the root array.
            path += prefix->empty() ? ".[]" : "[]";
            const std::string* arrayPath = &*paths.insert(path).first;
            size_t taken = 0;
            for (const simdjson::dom::element element : array) {
                if (taken++ == sample)
                    break;
                queue.emplace_back(arrayPath, element);
            }
        }
    }
}

} // namespace

QStringList collectPaths(const simdjson::dom::element& root, qsizetype limit, qint64 sampleSize) {
    std::unordered_set<std::string> paths;
    if (limit > 0)
        collectInto(paths, root, size_t(limit), sampleSize);
    return sortedTexts(paths);
}

QStringList buildPathIndex(const std::vector<simdjson::dom::element>& documents, qint64 sampleSize) {
    std::unordered_set<std::string> merged;
    const size_t documentCount = std::min(documents.size(), size_t(kPathIndexDocumentLimit));
    for (size_t d = 0; d < documentCount && merged.size() < size_t(kPathIndexLimit); ++d) {
        std::unordered_set<std::string> paths;
        collectInto(paths, documents[d], size_t(kPathIndexLimit), sampleSize);
        if (documents.size() == 1)
            return sortedTexts(paths);
        // Added in the same order collectPaths returns them, up to the index's limit.
        std::vector<std::string_view> sorted(paths.begin(), paths.end());
        std::sort(sorted.begin(), sorted.end());
        // Sorted order decides which paths still fit under the limit, so the result does not
        // depend on the set's hash order.
        for (std::string_view path : sorted) {
            if (merged.size() >= size_t(kPathIndexLimit))
                break;
            merged.emplace(path);
        }
    }
    return sortedTexts(merged);
}

bool isIdentifierLike(QStringView key) {
    // Non-ASCII characters become bytes of 0x80 and above in UTF-8, which the rule rejects.
    const QByteArray utf8 = key.toUtf8();
    return isIdentifierLikeUtf8(std::string_view(utf8.constData(), size_t(utf8.size())));
}
