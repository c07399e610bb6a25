/*
 * Holds the tables of jq names that completion draws on, and finds the word that ends at the
 * caret. The tables are constants built on first use and handed out by reference, so the functions
 * share no changing state and may be called in any order. The two prefix searches pass a name
 * table to filterByPrefix, and their results keep the table's order. The caret search uses none of
 * the tables: it looks only at the text, and what it returns may be a name, a variable, a format
 * or a whole path.
 */
#include "Kestrum/Language/JQVocabulary.h"

#include "Kestrum/Language/Completion.h"

#include <utility>

// The list is built once, on the first call, and lives until the program ends, so callers may keep
// the reference. Each name stands here once and without its argument count; the counts are in
// builtinArity.
const QStringList& builtinNames() {
    // A new name must go in at its byte-order place, because prefix searches return matches in
    // this order without sorting them. Capitals come before "_", and "_" before small letters, so
    // "INDEX" precedes "abs" and "to_entries" precedes "toboolean". A name also precedes its own
    // extensions, as "max" does "max_by".
    static const QStringList names = {"IN",
                                      "INDEX",
                                      "JOIN",
                                      "abs",
                                      "acos",
                                      "acosh",
                                      "add",
                                      "all",
                                      "any",
                                      "arrays",
                                      "ascii_downcase",
                                      "ascii_upcase",
                                      "asin",
                                      "asinh",
                                      "atan",
                                      "atan2",
                                      "atanh",
                                      "booleans",
                                      "bsearch",
                                      "builtins",
                                      "capture",
                                      "cbrt",
                                      "ceil",
                                      "combinations",
                                      "contains",
                                      "copysign",
                                      "cos",
                                      "cosh",
                                      "debug",
                                      "del",
                                      "delpaths",
                                      "drem",
                                      "empty",
                                      "endswith",
                                      "env",
                                      "erf",
                                      "erfc",
                                      "error",
                                      "exp",
                                      "exp10",
                                      "exp2",
                                      "explode",
                                      "expm1",
                                      "fabs",
                                      "fdim",
                                      "finites",
                                      "first",
                                      "flatten",
                                      "floor",
                                      "fma",
                                      "fmax",
                                      "fmin",
                                      "fmod",
                                      "format",
                                      "frexp",
                                      "from_entries",
                                      "fromdate",
                                      "fromdateiso8601",
                                      "fromjson",
                                      "fromstream",
                                      "gamma",
                                      "get_jq_origin",
                                      "get_prog_origin",
                                      "get_search_list",
                                      "getpath",
                                      "gmtime",
                                      "group_by",
                                      "gsub",
                                      "halt",
                                      "halt_error",
                                      "has",
                                      "have_decnum",
                                      "have_literal_numbers",
                                      "hypot",
                                      "implode",
                                      "in",
                                      "index",
                                      "indices",
                                      "infinite",
                                      "input",
                                      "input_filename",
                                      "input_line_number",
                                      "inputs",
                                      "inside",
                                      "isempty",
                                      "isfinite",
                                      "isinfinite",
                                      "isnan",
                                      "isnormal",
                                      "iterables",
                                      "j0",
                                      "j1",
                                      "jn",
                                      "join",
                                      "keys",
                                      "keys_unsorted",
                                      "last",
                                      "ldexp",
                                      "length",
                                      "lgamma",
                                      "lgamma_r",
                                      "limit",
                                      "localtime",
                                      "log",
                                      "log10",
                                      "log1p",
                                      "log2",
                                      "logb",
                                      "ltrim",
                                      "ltrimstr",
                                      "map",
                                      "map_values",
                                      "match",
                                      "max",
                                      "max_by",
                                      "min",
                                      "min_by",
                                      "mktime",
                                      "modf",
                                      "modulemeta",
                                      "nan",
                                      "nearbyint",
                                      "nextafter",
                                      "nexttoward",
                                      "normals",
                                      "not",
                                      "now",
                                      "nth",
                                      "nulls",
                                      "numbers",
                                      "objects",
                                      "path",
                                      "paths",
                                      "pick",
                                      "pow",
                                      "range",
                                      "recurse",
                                      "remainder",
                                      "repeat",
                                      "reverse",
                                      "rindex",
                                      "rint",
                                      "round",
                                      "rtrim",
                                      "rtrimstr",
                                      "scalars",
                                      "scalb",
                                      "scalbln",
                                      "scan",
                                      "select",
                                      "setpath",
                                      "significand",
                                      "sin",
                                      "sinh",
                                      "skip",
                                      "sort",
                                      "sort_by",
                                      "split",
                                      "splits",
                                      "sqrt",
                                      "startswith",
                                      "stderr",
                                      "strflocaltime",
                                      "strftime",
                                      "strings",
                                      "strptime",
                                      "sub",
                                      "tan",
                                      "tanh",
                                      "test",
                                      "tgamma",
                                      "to_entries",
                                      "toboolean",
                                      "todate",
                                      "todateiso8601",
                                      "tojson",
                                      "tonumber",
                                      "tostream",
                                      "tostring",
                                      "transpose",
                                      "trim",
                                      "trimstr",
                                      "trunc",
                                      "truncate_stream",
                                      "type",
                                      "unique",
                                      "unique_by",
                                      "until",
                                      "utf8bytelength",
                                      "values",
                                      "walk",
                                      "while",
                                      "with_entries",
                                      "y0",
                                      "y1",
                                      "yn"};
    return names;
}

// Names that take no argument are left out on purpose. A lookup with QHash::value gives 0 for a
// missing key, which is the right count for them, but it gives the same 0 for a word that is no
// builtin at all. Whether a name exists has to be asked of builtinNames.
const QHash<QString, int>& builtinArity() {
    // A function-local static is initialised exactly once, also when several threads ask first.
    static const QHash<QString, int> arity = [] {
        // Rows are grouped by count for reading only, since the hash keeps no order. A name with
        // several arities gets one row with its smallest: "range" stands with 1 although jq also
        // accepts range(a; b). Each name may appear once, because a second insert would replace
        // the first count. Every name here must also be spelled exactly as in builtinNames.
        static constexpr std::pair<const char*, int> entries[] = {
            {"IN", 1},        {"INDEX", 1},      {"bsearch", 1},       {"capture", 1},
            {"contains", 1},  {"del", 1},        {"delpaths", 1},      {"endswith", 1},
            {"format", 1},    {"fromstream", 1}, {"getpath", 1},       {"group_by", 1},
            {"has", 1},       {"in", 1},         {"index", 1},         {"indices", 1},
            {"inside", 1},    {"isempty", 1},    {"join", 1},          {"ltrimstr", 1},
            {"map", 1},       {"map_values", 1}, {"match", 1},         {"max_by", 1},
            {"min_by", 1},    {"nth", 1},        {"path", 1},          {"pick", 1},
            {"range", 1},     {"repeat", 1},     {"rindex", 1},        {"rtrimstr", 1},
            {"scan", 1},      {"select", 1},     {"sort_by", 1},       {"split", 1},
            {"splits", 1},    {"startswith", 1}, {"strflocaltime", 1}, {"strftime", 1},
            {"strptime", 1},  {"test", 1},       {"trimstr", 1},       {"truncate_stream", 1},
            {"unique_by", 1}, {"walk", 1},       {"with_entries", 1},  {"JOIN", 2},
            {"atan2", 2},     {"copysign", 2},   {"drem", 2},          {"fdim", 2},
            {"fmax", 2},      {"fmin", 2},       {"fmod", 2},          {"gsub", 2},
            {"hypot", 2},     {"jn", 2},         {"ldexp", 2},         {"limit", 2},
            {"nextafter", 2}, {"nexttoward", 2}, {"pow", 2},           {"remainder", 2},
            {"scalb", 2},     {"scalbln", 2},    {"setpath", 2},       {"skip", 2},
            {"sub", 2},       {"until", 2},      {"while", 2},         {"yn", 2},
            {"fma", 3},
        };
        QHash<QString, int> table;
        // The size comes from the array itself, so a new row needs no other change, and the table
        // does not rehash while it fills.
        table.reserve(std::size(entries));
        // The names are plain ASCII, for which Latin-1 decoding is exact.
        for (const auto& [name, count] : entries)
            table.insert(QString::fromLatin1(name), count);
        return table;
    }();
    return arity;
}

// Unlike the builtin names, these carry their leading "@", so the text of a token such as "@ba"
// can be matched against them as it stands.
const QStringList& formatNames() {
    // The order is ascending here too, with "@base64" before "@base64d" and "@uri" before "@urid".
    // Both members of such a pair match the shorter name as a prefix.
    static const QStringList names = {"@base64", "@base64d", "@csv", "@html", "@json",
                                      "@sh",     "@text",    "@tsv", "@uri",  "@urid"};
    return names;
}

namespace {

// Decides what may stand in a token outside quotes. The quote itself is missing because
// tokenBeforeCursor handles it before asking here.
bool isTokenCharacter(char16_t c) {
    // Brackets and dots belong to the token so that a path stays in one piece: in
    // "map(.items[].na" the token is ".items[].na", cut at the parenthesis. Only ASCII letters and
    // digits count, so a space, a pipe, a hyphen or an accented letter ends the token unless it is
    // quoted.
    return c == u'$' || c == u'.' || c == u'@' || c == u'[' || c == u']' || c == u'_' ||
           (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

} // namespace

// An empty prefix gives the whole table, and a prefix equal to a name still returns that name.
QStringList builtinCompletions(QStringView prefix) {
    return filterByPrefix(prefix, builtinNames());
}

// A prefix without the "@" matches nothing unless it is empty, since every entry begins with that
// sign.
QStringList formatCompletions(QStringView prefix) {
    return filterByPrefix(prefix, formatNames());
}

// Walks left from the caret until it meets a character that cannot belong to the token. What
// stands to the right of the caret is not looked at, so a caret in the middle of a word yields
// only the part before it.
std::optional<FilterToken> tokenBeforeCursor(QStringView text, qsizetype cursor) {
    // At 0 nothing stands before the caret, and a caret past the end would make the walk read
    // outside the text. A caret exactly at the end is valid.
    if (cursor <= 0 || cursor > text.size())
        return std::nullopt;
    // `start` is the index of the first unit taken so far and `cursor` the end, not included; the
    // token is always the range between them.
    qsizetype start = cursor;
    bool inQuotes = false;
    // Walk backwards: the first quote met closes a quoted segment in reading order.
    while (start > 0) {
        const char16_t c = text[start - 1].unicode();
        // Outside quotes a quote or a token character extends the token and anything else ends it.
        // Inside quotes every character is taken, so in `.a | ."first name"` with the caret at the
        // end the space in the key is kept: the token starts at 5 and is 13 long. If no opening
        // quote turns up, the walk runs to the start of the text.
        if (!inQuotes) {
            if (c == u'"')
                inQuotes = true;
            else if (!isTokenCharacter(c))
                break;
        } else if (c == u'"') {
            // Counts the backslashes directly before this quote, which stands at start - 1, so the
            // count begins at start - 2. The count does not move `start`; the loop takes the
            // backslashes later, one at a time, as quoted characters.
            qsizetype backslashes = 0;
            while (start - 2 - backslashes >= 0 && text[start - 2 - backslashes] == u'\\')
                ++backslashes;
            // An odd count means the last backslash escapes the quote, which is then part of the
            // key; an even count, zero included, makes it the opening quote. In `."a\"b"` the
            // inner quote has one backslash and the walk stays inside, while the quote after the
            // dot has none and ends the segment, so the dot is judged as a token character again.
            inQuotes = backslashes % 2 == 1;
        }
        --start;
    }
    // The unit right before the caret was already no part of a token, as after a space or "(". A
    // returned token is therefore never empty.
    if (start == cursor)
        return std::nullopt;
    // The text is copied out of the view, so the token stays valid after the caller's text is
    // gone.
    return FilterToken{text.mid(start, cursor - start).toString(), start, cursor - start};
}
