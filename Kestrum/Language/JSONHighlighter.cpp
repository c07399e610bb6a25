/*
 * Gathers the tokens that highlightJSON reports into one list, without a cancel flag.
 */
#include "Kestrum/Language/JSONHighlighter.h"

std::vector<HighlightRun> highlightRuns(QByteArrayView text) {
    std::vector<HighlightRun> runs;
    highlightJSON(text, [&](qsizetype offset, qsizetype length, HighlightRole role) {
        runs.push_back({offset, length, role});
    });
    return runs;
}
