/*
 * Runs the editor's own undo or redo, then emits undoRedoDone.
 */
#include "Kestrum/Editing/PaneTextView.h"

void PaneTextView::undo() {
    QsciScintilla::undo();
    emit undoRedoDone();
}

void PaneTextView::redo() {
    QsciScintilla::redo();
    emit undoRedoDone();
}
