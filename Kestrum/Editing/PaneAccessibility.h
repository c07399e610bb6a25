#pragma once

#include <QtGlobal>

class QsciScintilla;

// What assistive tools see of a pane's text view: editable (or read-only) text with its caret,
// selection and edits, in the character offsets of Qt's accessibility (UTF-16 code units).
//
// The text widget's own accessibility converts between byte positions and character offsets
// by counting characters from the start of the text, on every edit and every caret move, even
// when no assistive tool listens; on a text of many megabytes that count cost more than the
// keystroke. Here the conversions go through Scintilla's per-line character index, which is
// built only once an assistive tool asks, and nothing at all is computed while none listens.

// Describes every text view made from now on this way (the first description asked for a
// widget is kept for its lifetime, so this comes before the first view is made).
void installPaneAccessibility();
// Has `textView` announce its edits and caret moves to assistive tools that listen.
void announcePaneChanges(QsciScintilla* textView);

// The character offset of the byte `position` of the view's text, and back (an offset inside
// a character gives that character's start).
qint64 paneCharacterOffset(QsciScintilla* textView, qint64 position);
qint64 panePositionOfOffset(QsciScintilla* textView, qint64 offset);
