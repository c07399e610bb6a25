#pragma once

#include "Kestrum/Editing/HighlightScheduler.h"
#include "Kestrum/Editing/TextViewSizing.h"

#include <QString>
#include <QWidget>

#include <functional>

// The editable input pane: the window's input coloured as JSON, with line numbers, find and
// undo. Every user edit is written back through the text access at once (one write per edit)
// and highlighted again in the background; the pane's own colouring never adds an undo step
// and never moves the visible area.
class HighlightingTextEditor : public QWidget {
    Q_OBJECT
public:
    // How the pane reads and writes the text it edits (the window model's input).
    struct TextAccess {
        std::function<QString()> get;
        std::function<void(const QString&)> set;
    };
    // What the host shows through the pane; handed again on every change.
    struct View {
        bool skipHighlighting = false; // large-input mode: the text in one colour
        qint64 themeGeneration = 0;
        qint64 fontGeneration = 0;

        bool operator==(const View&) const = default;
    };

    HighlightingTextEditor(TextAccess text, const View& view, QWidget* parent = nullptr);

    // Restyles when a counter changed and shows the access's text when it is not the one the
    // pane last took in or the skip flag changed; otherwise does nothing.
    void updateView(const View& view);
    // Replaces the whole text as one undoable edit whose undo step is named `actionName`, and
    // writes it back at once.
    bool replaceText(const QString& text, const QString& actionName);
    // The name of the top undo step when it is a named replacement, else empty.
    QString undoActionName() const;

    QsciScintilla* textView() const { return m_parts.textView; }
    LineNumberRulerView* ruler() const { return m_parts.ruler; }
    FindBar* findBar() const { return m_parts.findBar; }
    HighlightScheduler& scheduler() { return m_scheduler; }

private:
    void restyle();
    void applyText(const QString& text);
    void textModified(int type);
    void commitEdit();
    void install(const QByteArray& utf8, const QByteArray& styles);

    TextAccess m_text;
    PaneParts m_parts;
    HighlightScheduler m_scheduler;
    QString m_latestText;
    QString m_undoName;
    bool m_lastSkipHighlighting = false;
    qint64 m_appliedThemeGeneration = 0;
    qint64 m_appliedFontGeneration = 0;
    bool m_installing = false;
    bool m_namingReplacement = false;
    bool m_editPending = false;
};
