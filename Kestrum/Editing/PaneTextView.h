#pragma once

#include <Qsci/qsciscintilla.h>

// The text view of a pane. It reports every undo and redo once the editor has carried it out,
// so that a step the pane carries out itself (a replacement of the whole text, whose history
// holds only a marker) is completed before anything else runs, on every road to undo: the keys,
// the Edit menu and the view's own context menu.
class PaneTextView : public QsciScintilla {
    Q_OBJECT
public:
    using QsciScintilla::QsciScintilla;

    void undo() override;
    void redo() override;

signals:
    void undoRedoDone();
};
