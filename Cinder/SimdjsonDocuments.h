#pragma once

#include "Cinder/JV.h"

#include <QByteArray>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

// A text with this much spare capacity after it is read without a copy.
inline constexpr qsizetype kSimdjsonPadding = 64;

// Whether the buffer of `utf8` holds kSimdjsonPadding bytes after its text, so that it can be
// read in place.
bool hasSimdjsonPadding(const QByteArray& utf8);

// The sequence of JSON texts in `utf8` as jq values, built from simdjson's parse: the values
// jq's own parser makes of the same text (each number through jq's literal-preserving
// constructor, object keys in document order, the last of duplicate keys kept). Nothing when
// simdjson rejects the text or the text holds anything this reading cannot vouch for (an
// empty text, a number outside JSON's grammar, nesting deeper than simdjson allows): the
// caller then parses with jq, so every error stays jq's own.
// A large text is read in pieces side by side, each on a thread of its own (at most eight).
std::optional<std::vector<JV>> simdjsonDocuments(const QByteArray& utf8);
// One array over many lines (a text's only document), read in pieces side by side as
// simdjsonDocuments reads it; nothing when the text is anything else or a piece does not read.
// The text needs no padding: every piece is copied.
std::optional<JV> simdjsonSpreadArray(const char* data, size_t size);
// Whether the array or object `text` starts with closes before its first line ends: then the
// text holds a document per line (or several), not one document over many lines. Nothing
// past `text` is looked at.
bool arrayOrObjectEndsOnItsLine(std::string_view text);
// For tests: pieces of at least this many bytes instead of a megabyte.
void setSimdjsonPieceBytes(size_t bytes);

// The JSON texts of a text read one at a time, as simdjsonDocuments reads them whole, so that
// memory follows the largest document rather than the text. The text is read a window of about
// a megabyte at a time, each window ending at a line feed: a line feed ends every scalar and
// never lies inside a string, so a window cuts no document but an array or object, which the
// next window then reads again from its start.
class SimdjsonDocumentReader {
public:
    // `padded`: kSimdjsonPadding readable bytes follow the text (else it is copied).
    // `givePagesBack`: the text is a read-only file mapping, whose pages that were read may be
    // handed back to the system (a later read finds the file's bytes again).
    SimdjsonDocumentReader(const char* data, size_t size, bool padded, bool givePagesBack);
    SimdjsonDocumentReader(const SimdjsonDocumentReader&) = delete;
    SimdjsonDocumentReader& operator=(const SimdjsonDocumentReader&) = delete;
    ~SimdjsonDocumentReader();

    enum class Step { document, end, declined };
    // `document`: `out` holds the next document (the caller's). `end`: no more. `declined`:
    // something here is not vouched for (as simdjsonDocuments would decline the text): the
    // caller reads the text with jq's parser instead, skipping the documents already read.
    Step next(jv& out);

    // For tests: windows of this many bytes instead of a megabyte.
    static void setWindowBytes(size_t bytes);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The length of the JSON number at the start of `token` when the rest of it is blanks, else 0.
size_t strictNumberLength(std::string_view token);
