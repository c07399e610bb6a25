/*
 * Cuts a jq filter at its top-level pipes into cumulative stages. A single forward scan finds the
 * pipe offsets; the splitter then pairs the text up to each pipe with the segment since the
 * previous one. Both work on the same trimmed text, so the offsets index it directly.
 */
#include "Kestrum/Language/PipelineSplitter.h"

QList<qsizetype> topLevelPipePositions(QStringView text) {
    QList<qsizetype> positions;
    bool inString = false;
    int parens = 0;
    int brackets = 0;
    int braces = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (inString) {
            if (c == u'"')
                inString = false;
            else if (c == u'\\')
                ++i; // the escaped unit, whatever it is
            continue;
        }
        switch (c) {
        case u'"':
            inString = true;
            break;
        case u'(':
            ++parens;
            break;
        case u')':
            --parens;
            break;
        case u'[':
            ++brackets;
            break;
        case u']':
            --brackets;
            break;
        case u'{':
            ++braces;
            break;
        case u'}':
            --braces;
            break;
        case u'|':
            // The depths are signed and compared with 0, so a stray ")" leaves -1 and hides later
            // pipes until a "(" evens it out.
            if (parens != 0 || brackets != 0 || braces != 0)
                break;
            if (i + 1 < n && text[i + 1] == u'=')
                ++i; // update-assignment "|="
            else
                positions.append(i);
            break;
        default:
            break;
        }
    }
    return positions;
}

QList<PipelineStage> splitPipeline(const QString& filter) {
    const QString whole = filter.trimmed();
    if (whole.isEmpty())
        return {};
    const QList<qsizetype> pipes = topLevelPipePositions(whole);
    QList<PipelineStage> stages;
    stages.reserve(pipes.size() + 1);
    qsizetype segmentStart = 0;
    // For ".a | .b" the one pipe is at 3, giving ".a" with ".a", then after the loop the whole
    // filter with ".b".
    for (const qsizetype pipe : pipes) {
        stages.append({whole.left(pipe).trimmed(), whole.mid(segmentStart, pipe - segmentStart).trimmed()});
        segmentStart = pipe + 1;
    }
    stages.append({whole, whole.mid(segmentStart).trimmed()});
    return stages;
}
