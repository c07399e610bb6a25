#include "Kestrum/Language/Completion.h"

#include "Kestrum/Language/JQVocabulary.h"
#include "Kestrum/Language/PipelineSplitter.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <optional>
#include <vector>

namespace {

bool isNameCharacter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

bool isIdentifierStart(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'_';
}

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

bool insideRanges(qsizetype position, const QList<StringLiteralRange>& ranges) {
    for (const StringLiteralRange& range : ranges) {
        if (range.location <= position && position < range.location + range.length)
            return true;
    }
    return false;
}

enum class OptionalMarks { keep, drop };

// The path with every index step ("[0]", "[12]", "[-1]") outside its quoted keys written as the
// index's "[]"; the path itself when it has none. With `OptionalMarks::drop`, also without the
// "?" after a step (it only silences errors), as a plain path would spell it.
QString withIndexesAsElements(const QString& path, OptionalMarks marks = OptionalMarks::keep) {
    QString result;
    result.reserve(path.size());
    bool inString = false;
    // The character before is a "?" left out: a second one stays.
    bool afterDroppedMark = false;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QChar c = path[i];
        if (inString) {
            result.append(c);
            if (c == u'\\' && i + 1 < path.size())
                result.append(path[++i]);
            else if (c == u'"')
                inString = false;
            continue;
        }
        if (marks == OptionalMarks::drop && c == u'?' && !afterDroppedMark && !result.isEmpty() &&
            (result.back() == u']' || result.back() == u'"' || isNameCharacter(result.back()))) {
            afterDroppedMark = true;
            continue;
        }
        afterDroppedMark = false;
        if (c == u'"')
            inString = true;
        if (c == u'[') {
            const qsizetype digits = i + 1 < path.size() && path[i + 1] == u'-' ? i + 2 : i + 1;
            qsizetype j = digits;
            while (j < path.size() && path[j] >= u'0' && path[j] <= u'9')
                ++j;
            if (j > digits && j < path.size() && path[j] == u']') {
                result.append(QStringLiteral("[]"));
                i = j;
                continue;
            }
        }
        result.append(c);
    }
    return result;
}

QStringList pathCandidates(const QString& token, const QString& text, qsizetype cursor,
                           const QStringList& pathIndex) {
    const CompletionContext context = cursor >= 0 && cursor <= text.size()
                                          ? completionContextPath(cursor, text, stringLiteralRanges(text))
                                          : CompletionContext::wholeInput();
    const QStringList relative = relativePathCandidates(pathIndex, context);
    // The index holds the elements of an array as "[]"; a path typed with an index of its own
    // (".users[0].na") goes on as the elements' paths do, and keeps the index the user typed.
    const QString asElements = withIndexesAsElements(token);
    if (asElements == token)
        return filterByPrefix(token, relative);
    QStringList items;
    for (const QString& entry : filterByPrefix(asElements, relative))
        items.append(token + entry.mid(asElements.size()));
    return items;
}

// Steps of a path after its start: "[]", ".name", or a dot and a quoted key.
bool pathStepsFrom(QStringView part, qsizetype i) {
    const qsizetype n = part.size();
    while (i < n) {
        if (part[i] == u'[') {
            if (i + 1 >= n || part[i + 1] != u']')
                return false;
            i += 2;
        } else if (part[i] == u'.' && i + 1 < n && part[i + 1] == u'"') {
            qsizetype j = i + 2;
            while (j < n && part[j] != u'"')
                j += part[j] == u'\\' ? 2 : 1;
            if (j >= n)
                return false;
            i = j + 1;
        } else if (part[i] == u'.' && i + 1 < n && isIdentifierStart(part[i + 1])) {
            i += 2;
            while (i < n && isNameCharacter(part[i]))
                ++i;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

QStringList completionCandidates(const QString& token, const QString& text, qsizetype cursor,
                                 const QStringList& pathIndex, const QStringList& variableNames) {
    if (token.startsWith(u'$'))
        return filterByPrefix(token, variableNames);
    if (token.startsWith(u'@'))
        return formatCompletions(token);
    if (token.startsWith(u'.'))
        return pathCandidates(token, text, cursor, pathIndex);
    return builtinCompletions(token);
}

QStringList requestedCompletionCandidates(const QString& token, const QString& text, qsizetype cursor,
                                          const QStringList& pathIndex, const QStringList& variableNames) {
    if (token.isEmpty() && isRightAfterPipe(text, cursor))
        return builtinNames();
    if (token.isEmpty())
        return pathCandidates(token, text, cursor, pathIndex);
    return completionCandidates(token, text, cursor, pathIndex, variableNames);
}

QString completionHint(const std::optional<QString>& token, const QStringList& pathIndex,
                       const QStringList& variableNames, const QString& text, qsizetype cursor) {
    if (!token || token->isEmpty() || *token == u"." || *token == u"@" || *token == u"$")
        return {};
    QStringList longer;
    for (const QString& candidate : completionCandidates(*token, text, cursor, pathIndex, variableNames)) {
        if (candidate.size() > token->size())
            longer << candidate;
    }
    if (longer.isEmpty())
        return {};
    const QString chosen = longer.size() == 1 ? longer.first() : completionPrefix(*token, longer);
    if (chosen.size() <= token->size())
        return {};
    return chosen.mid(token->size());
}

QString completionPrefix(const QString& token, const QStringList& candidates) {
    QString prefix = commonPrefix(candidates);
    if (!token.startsWith(u'.'))
        return prefix;
    // A path may end after a whole key or "[]", or inside a name; not after a lone "." or "[",
    // nor inside a quoted key: ".meta" completed to ".meta." would no longer run.
    const auto endsWhole = [](QStringView path) {
        bool inString = false;
        int brackets = 0;
        for (qsizetype i = 0; i < path.size(); ++i) {
            const QChar c = path[i];
            if (inString) {
                if (c == u'\\')
                    ++i;
                else if (c == u'"')
                    inString = false;
            } else if (c == u'"') {
                inString = true;
            } else if (c == u'[') {
                ++brackets;
            } else if (c == u']') {
                --brackets;
            }
        }
        return !inString && brackets == 0 && !path.endsWith(u'.');
    };
    while (prefix.size() > token.size() && !endsWhole(prefix)) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, prefix);
        finder.toEnd();
        prefix.truncate(std::max<qsizetype>(finder.toPreviousBoundary(), 0));
    }
    return prefix.size() > token.size() ? prefix : token;
}

namespace {

// Where the name of the call whose opening parenthesis stands at `position` starts, or nothing
// for a parenthesis without a name.
std::optional<qsizetype> callNameStart(qsizetype position, const QString& text) {
    qsizetype end = position;
    while (end > 0 && isBlank(text[end - 1]))
        --end;
    qsizetype start = end;
    while (start > 0 && isNameCharacter(text[start - 1]))
        --start;
    if (start == end)
        return std::nullopt;
    return start;
}

// The context inside a call to `name` whose own context is `outer`. An empty name stands for a
// parenthesis, bracket or brace of no call, and a keyword's parenthesis only groups: what is
// inside sees what the opening one sees.
CompletionContext insideCall(QStringView name, const CompletionContext& outer) {
    if (name.isEmpty() || name == u"select" || name == u"try" || name == u"catch" || name == u"not")
        return outer;
    for (const char16_t* keyword : {u"if", u"then", u"elif", u"else", u"and", u"or"}) {
        if (name == keyword)
            return outer;
    }
    if (name == u"map" || name == u"map_values" || name == u"any" || name == u"all") {
        switch (outer.kind) {
        case CompletionContext::Kind::wholeInput:
            return CompletionContext::atPath(QStringLiteral(".[]"));
        case CompletionContext::Kind::undetermined:
        case CompletionContext::Kind::unknown:
            return outer;
        case CompletionContext::Kind::path:
            return CompletionContext::atPath(outer.path + QStringLiteral("[]"));
        }
    }
    // What another call hands its arguments is not known. Over the filter's own input the whole
    // index may still fit; below a path or an unknown value the input's top-level paths would be
    // wrong.
    if (outer.kind == CompletionContext::Kind::path || outer.kind == CompletionContext::Kind::unknown)
        return CompletionContext::unknown();
    return CompletionContext::undetermined();
}

// Whether the piece binds a variable ("EXPR as $name", or a destructuring pattern), which hands
// its own input on unchanged.
bool isBinding(const QString& piece) {
    static const QRegularExpression binding(
        QStringLiteral(R"(\sas\s*(\$[A-Za-z_][A-Za-z0-9_]*|\[[^"]*\]|\{[^"]*\})$)"));
    return binding.match(piece).hasMatch();
}

} // namespace

CompletionContext completionContextPath(qsizetype cursor, const QString& text,
                                        const QList<StringLiteralRange>& ranges) {
    // The calls around the caret, innermost first, each with the pipe between its parenthesis
    // and the caret. A filter can nest calls without end, so the scan goes on outwards from
    // each call's name in a loop, and the calls are applied from the outermost inwards.
    struct Call {
        QStringView name;
        qsizetype parenthesis;
        std::optional<qsizetype> pipe;
    };
    std::vector<Call> calls;
    CompletionContext context;
    for (;;) {
        if (cursor <= 0) {
            context = CompletionContext::wholeInput();
            break;
        }
        int parentheses = 0;
        int brackets = 0;
        int braces = 0;
        std::optional<qsizetype> pipe;
        std::optional<Call> call;
        // An opening parenthesis, bracket or brace closed before the caret is passed over; the
        // first one still open is the call, index, array or object the caret stands in.
        const auto opening = [&](int& closed, qsizetype p) {
            if (closed > 0)
                --closed;
            else
                call = Call{{}, p, pipe};
        };
        for (qsizetype p = std::min(cursor, text.size()) - 1; p >= 0 && !call; --p) {
            if (insideRanges(p, ranges))
                continue;
            switch (text[p].unicode()) {
            case u')':
                ++parentheses;
                break;
            case u']':
                ++brackets;
                break;
            case u'}':
                ++braces;
                break;
            case u'(':
                opening(parentheses, p);
                break;
            case u'[':
                // An array, or an index: either way what is inside sees what the bracket sees.
                opening(brackets, p);
                break;
            case u'{':
                opening(braces, p);
                break;
            case u'|':
                if (!pipe && parentheses == 0 && brackets == 0 && braces == 0 &&
                    (p + 1 >= text.size() || text[p + 1] != u'='))
                    pipe = p;
                break;
            default:
                break;
            }
        }
        if (!call) {
            context = pipe ? extendContextPath(CompletionContext::wholeInput(), text.left(*pipe))
                           : CompletionContext::wholeInput();
            break;
        }
        const std::optional<qsizetype> nameStart =
            text[call->parenthesis] == u'(' ? callNameStart(call->parenthesis, text) : std::nullopt;
        if (!nameStart) {
            // A bracket, a brace or a parenthesis that groups: no call, the same input inside.
            calls.push_back(*call);
            cursor = call->parenthesis;
            continue;
        }
        qsizetype nameEnd = call->parenthesis;
        while (nameEnd > *nameStart && isBlank(text[nameEnd - 1]))
            --nameEnd;
        call->name = QStringView(text).mid(*nameStart, nameEnd - *nameStart);
        calls.push_back(*call);
        cursor = *nameStart;
    }
    for (auto call = calls.rbegin(); call != calls.rend(); ++call) {
        context = insideCall(call->name, context);
        if (call->pipe)
            context = extendContextPath(context,
                                        text.mid(call->parenthesis + 1, *call->pipe - call->parenthesis - 1));
    }
    return context;
}

QList<StringLiteralRange> stringLiteralRanges(const QString& text) {
    QList<StringLiteralRange> ranges;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (text[i] != u'"') {
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        qsizetype end = n;
        while (j < n) {
            if (text[j] == u'\\') {
                j = std::min(j + 2, n);
            } else if (text[j] == u'"') {
                end = j + 1;
                break;
            } else {
                ++j;
            }
        }
        ranges.append({i, end - i});
        i = end;
    }
    return ranges;
}

CompletionContext enclosingCallContext(qsizetype position, const QString& text,
                                       const QList<StringLiteralRange>& ranges) {
    const std::optional<qsizetype> start = callNameStart(position, text);
    if (!start)
        return CompletionContext::undetermined();
    qsizetype end = position;
    while (end > *start && isBlank(text[end - 1]))
        --end;
    return insideCall(QStringView(text).mid(*start, end - *start),
                      completionContextPath(*start, text, ranges));
}

CompletionContext extendContextPath(const CompletionContext& base, const QString& segment) {
    const QString trimmed = segment.trimmed();
    if (trimmed.isEmpty())
        return base;
    CompletionContext current = base;
    for (const QString& untrimmed : splitAtTopLevelPipes(trimmed)) {
        const QString piece = untrimmed.trimmed();
        if (piece.isEmpty() || piece == u"." || isBinding(piece))
            continue;
        // The piece as a plain path would spell it; whether it is one is told next.
        if (const QString steps = withIndexesAsElements(piece, OptionalMarks::drop);
            simplePathExpression(steps)) {
            switch (current.kind) {
            case CompletionContext::Kind::undetermined:
            case CompletionContext::Kind::unknown:
                return current;
            case CompletionContext::Kind::wholeInput:
                current = CompletionContext::atPath(steps);
                break;
            case CompletionContext::Kind::path:
                // Below a path the elements step is "[]": ".items" then ".[]" is ".items[]".
                current.path += steps.startsWith(QLatin1String(".[]")) ? steps.mid(1) : steps;
                break;
            }
            continue;
        }
        // Past a step the paths cannot follow, the input's paths would be wrong: none fits.
        const std::optional<QString> name = wholeCallName(piece);
        if (!name || (*name != u"select" && *name != u"try" && *name != u"catch" && *name != u"not"))
            return CompletionContext::unknown();
    }
    return current;
}

QStringList splitAtTopLevelPipes(const QString& segment) {
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype position : topLevelPipePositions(segment)) {
        pieces << segment.mid(start, position - start);
        start = position + 1;
    }
    pieces << segment.mid(start);
    return pieces;
}

bool simplePathExpression(QStringView part) {
    if (part.isEmpty())
        return false;
    if (part.size() >= 3 && part.startsWith(u".[]"))
        return pathStepsFrom(part, 3);
    return pathStepsFrom(part, 0);
}

std::optional<QString> wholeCallName(QStringView part) {
    const qsizetype n = part.size();
    if (n < 3)
        return std::nullopt;
    qsizetype i = 0;
    while (i < n && isNameCharacter(part[i]))
        ++i;
    if (i == 0 || i == n)
        return std::nullopt;
    const qsizetype nameEnd = i;
    while (i < n && isBlank(part[i]))
        ++i;
    if (i >= n || part[i] != u'(' || part[n - 1] != u')')
        return std::nullopt;
    int depth = 0;
    bool inString = false;
    for (qsizetype j = i; j < n; ++j) {
        const QChar c = part[j];
        if (inString) {
            if (c == u'\\')
                ++j;
            else if (c == u'"')
                inString = false;
        } else if (c == u'"') {
            inString = true;
        } else if (c == u'(') {
            ++depth;
        } else if (c == u')' && --depth == 0) {
            if (j != n - 1)
                return std::nullopt;
            return part.left(nameEnd).toString();
        }
    }
    return std::nullopt;
}

QStringList relativePathCandidates(const QStringList& pathIndex, const CompletionContext& context) {
    if (context.kind == CompletionContext::Kind::unknown)
        return {};
    if (context.kind != CompletionContext::Kind::path)
        return pathIndex;
    const qsizetype n = context.path.size();
    QStringList candidates;
    for (const QString& entry : pathIndex) {
        if (entry.size() > n && entry.startsWith(context.path) && (entry[n] == u'.' || entry[n] == u'['))
            candidates << entry.mid(n);
    }
    return candidates;
}

QStringList filterByPrefix(QStringView prefix, const QStringList& list) {
    if (prefix.isEmpty())
        return list;
    QStringList result;
    for (const QString& entry : list) {
        if (entry.startsWith(prefix))
            result << entry;
    }
    return result;
}

QString commonPrefix(const QStringList& items) {
    if (items.isEmpty())
        return {};
    QString prefix = items.first();
    for (qsizetype k = 1; k < items.size(); ++k) {
        while (!items[k].startsWith(prefix)) {
            // Drop one whole grapheme, so an emoji or a letter with its accent goes at once.
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, prefix);
            finder.toEnd();
            prefix.truncate(std::max<qsizetype>(finder.toPreviousBoundary(), 0));
            if (prefix.isEmpty())
                return {};
        }
    }
    return prefix;
}

bool isRightAfterPipe(const QString& text, qsizetype cursor) {
    qsizetype p = std::min(cursor, text.size()) - 1;
    while (p >= 0 && (text[p] == u' ' || text[p] == u'\t'))
        --p;
    if (p < 0 || text[p] != u'|')
        return false;
    return p + 1 >= text.size() || text[p + 1] != u'=';
}
