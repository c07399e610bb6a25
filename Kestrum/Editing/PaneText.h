#pragma once

#include <QByteArray>
#include <QByteArrayView>

class QsciScintilla;

// The pane's text as UTF-8, valid until the next change of the text.
QByteArrayView paneBytes(QsciScintilla* textView);
// A copy of the pane's text, taken on either side of the editor's gap so that the buffer is not
// rearranged: the next keystroke at the same place then moves no text.
QByteArray paneBytesCopy(QsciScintilla* textView);

// What becomes of the editor's undo history when a new text is put in: a text from outside
// starts a new one (the steps typed into the old text must never be applied to it); a text that
// the pane's own undo history leads to (see HighlightingTextEditor::replaceText) keeps it.
enum class PaneHistory { cleared, kept };

// Puts `utf8` in the pane with `styles` (one per byte; empty: all plain). A text that differs
// from the pane's replaces it without an undo step, keeps the selection within the new text
// and shows the top; an equal text only gets the new styles and keeps its scroll position.
void installPaneText(QsciScintilla* textView, const QByteArray& utf8, const QByteArray& styles,
                     PaneHistory history = PaneHistory::cleared);

// The same, with every byte in one style.
void installPaneText(QsciScintilla* textView, const QByteArray& utf8, int style);

// Sets the style of every byte of the unchanged text; never scrolls, never an undo step.
void stylePaneText(QsciScintilla* textView, const QByteArray& styles);

// The same for the bytes [from, to) only; `styles` holds one style per byte of the whole text.
void stylePaneRange(QsciScintilla* textView, const QByteArray& styles, qsizetype from, qsizetype to);
