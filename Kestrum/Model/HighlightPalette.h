#pragma once

#include <QColor>
#include <QFont>

// The colours and the font of JSON highlighting; a plain value, copied freely between threads.
struct HighlightPalette {
    QColor foreground;  // whitespace and the plain-text form of the panes
    QColor key;         // object keys
    QColor string;      // all other strings
    QColor number;      // numbers
    QColor keyword;     // true, false and null
    QColor punctuation; // every other non-whitespace character
    QFont font;         // the one font of the whole text

    bool operator==(const HighlightPalette&) const = default;
};
