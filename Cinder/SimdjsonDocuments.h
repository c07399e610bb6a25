#pragma once

#include "Cinder/JV.h"

#include <QByteArray>

#include <optional>
#include <string_view>
#include <vector>

// The sequence of JSON texts in `utf8` as jq values, built from simdjson's parse: the values
// jq's own parser makes of the same text (each number through jq's literal-preserving
// constructor, object keys in document order, the last of duplicate keys kept). Nothing when
// simdjson rejects the text or the text holds anything this reading cannot vouch for (an
// empty text, a number outside JSON's grammar, nesting deeper than simdjson allows): the
// caller then parses with jq, so every error stays jq's own.
// A text with this much spare capacity after it is read without a copy.
inline constexpr qsizetype kSimdjsonPadding = 64;
std::optional<std::vector<JV>> simdjsonDocuments(const QByteArray& utf8);

// The length of the JSON number at the start of `token` when the rest of it is blanks, else 0.
size_t strictNumberLength(std::string_view token);
