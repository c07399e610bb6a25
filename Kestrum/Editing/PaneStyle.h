#pragma once

#include "Kestrum/Model/HighlightPalette.h"

#include <QByteArrayView>
#include <QColor>

// The Scintilla styles of the panes: 0 is the plain form, 1...5 the highlight roles; style
// `twin + s` draws exactly as style s.
namespace PaneStyle {
constexpr int plain = 0;
constexpr int error = 6;
constexpr int placeholder = 7;
constexpr int twin = 8;
} // namespace PaneStyle

// Lines longer than this many bytes are styled character by character.
inline constexpr qsizetype kLongLineBytes = 10'000;

// On every line of `utf8` longer than kLongLineBytes, gives every other character of a run of
// one style that style's twin, so that no two neighbouring characters share a style; the
// colours stay. `styles` holds one style below PaneStyle::twin per byte of `utf8`. Returns
// whether there was such a line.
//
// The editor lays a line out again after every change in it, measuring it run by run, a run
// being text of one style. Runs shorter than 30 bytes are looked up in its cache of measured
// runs; longer ones are shaped by the font engine every time. A long line of tokens or of one
// plain style is mostly unique or long runs, each shaped anew (seconds for 20 MB); as single
// characters it is a few dozen distinct runs, almost all found in the cache.
bool alternateLongLineStyles(QByteArrayView utf8, char* styles);
// Whether `utf8` has a line longer than kLongLineBytes.
bool hasLongLine(QByteArrayView utf8);

// Everything the panes draw with, read from the colour scheme in use and the editor font.
struct PaneColors {
    HighlightPalette palette;
    QColor background;
    QColor rulerNumbers;
    QColor placeholder;
    QColor error;

    bool operator==(const PaneColors&) const = default;
};
PaneColors currentPaneColors();

// `color` at `alpha` over `background`: Scintilla draws text without transparency.
QColor blendedColor(const QColor& color, const QColor& background, double alpha);
