#pragma once

#include "Kestrum/Model/HighlightPalette.h"

#include <Qsci/qscicommand.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QColor>
#include <QKeySequence>
#include <QList>

class FindBar;
class LineNumberRulerView;
class QsciScintilla;
class QWidget;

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

// Everything the panes draw with, read from the colour scheme in use and the editor font.
struct PaneColors {
    HighlightPalette palette;
    QColor background;
    QColor rulerNumbers;
    QColor placeholder;
    QColor error;
};
PaneColors currentPaneColors();

// What a pane is made of: a find bar above the text view with its line-number ruler.
struct PaneParts {
    QsciScintilla* textView = nullptr;
    LineNumberRulerView* ruler = nullptr;
    FindBar* findBar = nullptr;
};
// Builds the parts of a pane inside `owner` (which gets the layout): no wrapping, plain UTF-8
// bytes kept as they are, styles set only by us, find on Ctrl+F. The text view reports an
// edit (SCN_MODIFIED) only just before it is made: SC_MOD_BEFOREINSERT or
// SC_MOD_BEFOREDELETE with its position and length.
PaneParts buildPane(QWidget* owner, bool editable);

// Colours, font and ruler of a pane; the text and its styles stay.
void applyPaneAppearance(const PaneParts& parts, const PaneColors& colors);
// Binds `keys` (those not bound to a command yet) to one of the pane's own commands, in order,
// as far as the command has room (two keys).
void bindKeys(QsciScintilla* textView, QsciCommand::Command command, const QList<QKeySequence>& keys);
// Unbinds `keys` from the pane's own key commands, so those keys reach the application's
// shortcuts instead.
void releaseKeyBindings(QsciScintilla* textView, const QList<QKeySequence>& keys);

// The pane's text as UTF-8, valid until the next change of the text.
QByteArrayView paneBytes(QsciScintilla* textView);
// A copy of the pane's text, taken on either side of the editor's gap so that the buffer is not
// rearranged: the next keystroke at the same place then moves no text.
QByteArray paneBytesCopy(QsciScintilla* textView);

// Copies of a large pane text (paneBytesCopy), taken into buffers used again once nobody else
// holds them: the first touch of a fresh buffer the size of a large text costs many times the
// copy itself (more so while runs allocate on other threads). Main thread.
class PaneCopyBuffers {
public:
    QByteArray copy(QsciScintilla* textView);

    static constexpr qsizetype kMinimumBytes = 1'000'000;
    static constexpr qsizetype kKept = 2;

private:
    QList<QByteArray> m_buffers;
};

// Puts `utf8` in the pane with `styles` (one per byte; empty: all plain). A text that differs
// from the pane's replaces it without an undo step, keeps the selection within the new text
// and shows the top; an equal text only gets the new styles and keeps its scroll position.
void installPaneText(QsciScintilla* textView, const QByteArray& utf8, const QByteArray& styles);

// The same, with every byte in one style.
void installPaneText(QsciScintilla* textView, const QByteArray& utf8, int style);

// Sets the style of every byte of the unchanged text; never scrolls, never an undo step.
void stylePaneText(QsciScintilla* textView, const QByteArray& styles);

// The same for the bytes [from, to) only; `styles` holds one style per byte of the whole text.
void stylePaneRange(QsciScintilla* textView, const QByteArray& styles, qsizetype from, qsizetype to);
