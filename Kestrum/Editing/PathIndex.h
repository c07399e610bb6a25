#pragma once

#include <QStringList>

#include <vector>

namespace simdjson::dom {
class element;
}

// The greatest number of paths in a window's path index, and how many documents of JSON Lines
// input it reads.
inline constexpr qsizetype kPathIndexLimit = 10'000;
inline constexpr qsizetype kPathIndexDocumentLimit = 10;

// The jq paths of one parsed document (".a", ".a.b", ".[]", ".a[]", ."first name"), found
// breadth first, at most `limit` of them, exploring the first max(1, sampleSize) elements of
// each array; distinct, sorted by code point.
QStringList collectPaths(const simdjson::dom::element& root, qsizetype limit, qint64 sampleSize);

// The path index of an input's documents: the paths of the one document, or the union of
// those of the first documents of JSON Lines, at most kPathIndexLimit, sorted by code point.
QStringList buildPathIndex(const std::vector<simdjson::dom::element>& documents, qint64 sampleSize);

// Whether a key can be written as ".key": an ASCII letter or "_", then letters, digits or "_".
bool isIdentifierLike(QStringView key);
