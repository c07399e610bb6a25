#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// The names of jq 1.8.2's builtin functions, in ascending byte order.
const QStringList& builtinNames();
// Argument counts of the builtins that take at least one argument (the smallest arity jq
// knows for the name); a name without an entry takes none.
const QHash<QString, int>& builtinArity();
// jq 1.8.2's @ string formats, "@" included.
const QStringList& formatNames();

// The builtin names that begin with `prefix` (case-sensitive), in table order.
QStringList builtinCompletions(QStringView prefix);
// The format names that begin with `prefix`, which includes the "@".
QStringList formatCompletions(QStringView prefix);

// The word that ends at the caret. Positions and lengths are UTF-16 code units.
struct FilterToken {
    QString text;
    qsizetype location = 0;
    qsizetype length = 0;

    bool operator==(const FilterToken&) const = default;
};

// The run of token characters and quoted segments that ends at `cursor`, or nothing.
std::optional<FilterToken> tokenBeforeCursor(QStringView text, qsizetype cursor);
