#pragma once

#include "Kestrum/Editing/PaneStyle.h"
#include "Kestrum/Editing/PaneTextView.h"

#include <QKeySequence>
#include <QList>

#include <optional>

class FindBar;
class LineNumberRulerView;
class QsciScintilla;
class QWidget;

// What a pane is made of: a find bar above the text view with its line-number ruler.
struct PaneParts {
    PaneTextView* textView = nullptr;
    LineNumberRulerView* ruler = nullptr;
    FindBar* findBar = nullptr;
    // What the pane draws with now (none before the first applyPaneAppearance).
    std::optional<PaneColors> appearance;
};
// Builds the parts of a pane inside `owner` (which gets the layout): no wrapping, plain UTF-8
// bytes kept as they are, styles set only by us, find on Ctrl+F. The text view reports an
// edit (SCN_MODIFIED) only just before it is made: SC_MOD_BEFOREINSERT or
// SC_MOD_BEFOREDELETE with its position and length.
PaneParts buildPane(QWidget* owner, bool editable);

// Colours, font and ruler of a pane; the text and its styles stay. Nothing is sent when the pane
// draws with `colors` already: every style the editor is given, even one it has, makes it lay
// out again every line it shows, a second or more for a line of megabytes.
void applyPaneAppearance(PaneParts& parts, const PaneColors& colors);
// Unbinds `keys` from the pane's own key commands, so those keys reach the application's
// shortcuts instead.
void releaseKeyBindings(QsciScintilla* textView, const QList<QKeySequence>& keys);
