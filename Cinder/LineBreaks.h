#pragma once

#include <QtGlobal>

// `text` (a QString or UTF-8 bytes) without the line breaks at its end; leading and inner
// white space stays, as jq printed it.
template <typename Text> Text withoutTrailingLineBreaks(Text text) {
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1] == u'\n' || text[end - 1] == u'\r'))
        --end;
    text.truncate(end);
    return text;
}
