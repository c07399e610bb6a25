#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Where the caret stands in a filter: the value that the expression at the caret receives.
struct CompletionContext {
    enum class Kind {
        path,         // a non-empty jq path such as ".items[]"
        wholeInput,   // the filter's own input
        undetermined, // the structure around the caret does not tell
        unknown,      // a step before the caret changed the value in a way the paths cannot follow
    };

    Kind kind = Kind::wholeInput;
    QString path; // for `path` only

    static CompletionContext atPath(QString path) { return {Kind::path, std::move(path)}; }
    static CompletionContext wholeInput() { return {Kind::wholeInput, {}}; }
    static CompletionContext undetermined() { return {Kind::undetermined, {}}; }
    static CompletionContext unknown() { return {Kind::unknown, {}}; }

    bool operator==(const CompletionContext&) const = default;
};

// One double-quoted string of a filter, both quotes included, in UTF-16 code units.
struct StringLiteralRange {
    qsizetype location = 0;
    qsizetype length = 0;

    bool operator==(const StringLiteralRange&) const = default;
};

// What fits a non-empty token at the caret: "$" variables, "@" formats, "." paths relative to
// the caret's context, else builtin names.
QStringList completionCandidates(const QString& token, const QString& text, qsizetype cursor,
                                 const QStringList& pathIndex, const QStringList& variableNames);
// What the list offers when the user opens it on request; `token` may be empty. Candidates
// equal to the token are kept.
QStringList requestedCompletionCandidates(const QString& token, const QString& text, qsizetype cursor,
                                          const QStringList& pathIndex, const QStringList& variableNames);
// The untyped rest of the only longer candidate, or of the candidates' common prefix; empty for none.
QString completionHint(const std::optional<QString>& token, const QStringList& pathIndex,
                       const QStringList& variableNames, const QString& text, qsizetype cursor);

CompletionContext completionContextPath(qsizetype cursor, const QString& text,
                                        const QList<StringLiteralRange>& ranges);
QList<StringLiteralRange> stringLiteralRanges(const QString& text);
// The context inside the call whose opening parenthesis stands at `position`.
CompletionContext enclosingCallContext(qsizetype position, const QString& text,
                                       const QList<StringLiteralRange>& ranges);
// `base` carried through the pipeline `segment`.
CompletionContext extendContextPath(const CompletionContext& base, const QString& segment);
QStringList splitAtTopLevelPipes(const QString& segment);
// Whether `part` is a plain path: optional ".[]", then steps "[]", ".name" or ."quoted key".
bool simplePathExpression(QStringView part);
// The name of the call that makes up the whole of `part` ("select(.a > 1)" gives "select").
std::optional<QString> wholeCallName(QStringView part);
// The index entries below a path context, relative to it; none for an unknown value; the whole
// index otherwise.
QStringList relativePathCandidates(const QStringList& pathIndex, const CompletionContext& context);
// The entries of `list` that begin with `prefix`; all of them for an empty prefix.
QStringList filterByPrefix(QStringView prefix, const QStringList& list);
// The longest common prefix, shortened by whole user-perceived characters.
QString commonPrefix(const QStringList& items);
// What completing `token` to the common part of `candidates` (each longer than the token) may
// put in: their common prefix, for a path shortened to where a path may end; `token` itself
// when nothing is left beyond it.
QString completionPrefix(const QString& token, const QStringList& candidates);
// Whether only spaces and tabs stand between a pipe (not "|=") and the caret.
bool isRightAfterPipe(const QString& text, qsizetype cursor);
