#pragma once

#include <QByteArrayView>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

// The greatest number of paths in a window's path index, and how many documents of JSON Lines
// input it reads.
inline constexpr qsizetype kPathIndexLimit = 10'000;
inline constexpr qsizetype kPathIndexDocumentLimit = 10;
// The greatest size of one document's paths, in bytes of path text: a deep document with long
// keys repeats every key in each path below it, so a few megabytes of input would otherwise
// ask for gigabytes of paths. The shallowest paths are kept, as for the count.
inline constexpr qsizetype kPathIndexByteLimit = 8 << 20;

// The paths of one document as UTF-8, distinct and sorted by code point (UTF-8 byte order).
using DocumentPaths = std::vector<std::string>;

// What a document holds at its top: an object with its number of distinct keys, an array with
// its number of elements, or another value.
struct TopLevelValue {
    enum class Kind { object, array, other };
    Kind kind = Kind::other;
    qint64 count = 0;
};

// Reads JSON texts one at a time with simdjson's On-Demand front end: every byte of a text is
// validated in one forward walk, without building a tree, and the paths are collected from
// the sampled array elements only. One reader serves many texts, one at a time: it keeps its
// buffers, so reading a text of the same size again touches no new memory.
class JSONDocumentReader {
public:
    JSONDocumentReader();
    ~JSONDocumentReader();
    JSONDocumentReader(const JSONDocumentReader&) = delete;
    JSONDocumentReader& operator=(const JSONDocumentReader&) = delete;

    // Whether `text` is exactly one JSON value (any type at the top, blanks around it). With
    // `paths`, also its jq paths (".a", ".a.b", ".[]", ".a[]", ."first name"), as a breadth-first
    // walk finds them: at most `limit` (and kPathIndexByteLimit bytes of them), exploring the first max(1,
    // sampleSize) elements of each array. `readable` is how many bytes from the start of `text` may be read
    // (at least its size): the reader reads up to 64 bytes past a text's end, and copies a text that has not
    // that many readable bytes after it. With `top`, what the text holds at its top.
    bool read(QByteArrayView text, qsizetype readable, DocumentPaths* paths = nullptr,
              qsizetype limit = kPathIndexLimit, qint64 sampleSize = 1, TopLevelValue* top = nullptr);
    // Gives back buffers far larger than texts of `textSize` bytes need (kept buffers spare
    // the page faults of fresh memory, but must not hold a large input's worth for ever).
    void fitTo(qsizetype textSize);

private:
    struct Parser;
    std::unique_ptr<Parser> m_parser;
};

// The jq paths of one JSON text (empty when it is not JSON), as JSONDocumentReader collects them.
QStringList collectPaths(QByteArrayView json, qsizetype limit, qint64 sampleSize);

// The path index of an input's documents: the paths of the one document, or the union of
// those of the first documents of JSON Lines, each added in sorted order until the index
// holds kPathIndexLimit paths; sorted by code point.
QStringList buildPathIndex(const std::vector<DocumentPaths>& documents);

// Whether a key can be written as ".key": an ASCII letter or "_", then letters, digits or "_".
bool isIdentifierLike(QStringView key);
