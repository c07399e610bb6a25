#pragma once

#include "Kestrum/Editing/HighlightScheduler.h"
#include "Kestrum/Editing/TextViewSizing.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

// The editable input pane: the window's input coloured as JSON, with line numbers, find and
// undo. Every user edit is written back through the text access at once (one write per edit)
// and highlighted again in the background; the pane's own colouring never adds an undo step
// and never moves the visible area.
class HighlightingTextEditor : public QWidget {
    Q_OBJECT
public:
    // How the pane reads and writes the text it edits (the window model's input), as UTF-8,
    // the pane's own form, so that an edit never converts the whole text.
    struct TextAccess {
        std::function<QByteArray()> get;
        std::function<void(const QByteArray&)> set;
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
    void applyText(const QByteArray& utf8);
    void textModified(int position, int type, int length);
    void noteEdit(qsizetype position, qsizetype length, bool inserted);
    void commitEdit();
    void install(const HighlightResult& result);
    void installPlain(const QByteArray& utf8);

    TextAccess m_text;
    PaneParts m_parts;
    HighlightScheduler m_scheduler;
    QByteArray m_latestUtf8;
    // Rises with every change of the pane's text; a pass over an older text is never installed.
    quint64 m_documentGeneration = 0;
    // The styles last installed (empty: unknown) and the range edited since, in today's offsets.
    QByteArray m_appliedStyles;
    std::optional<std::pair<qsizetype, qsizetype>> m_edited;
    QString m_undoName;
    bool m_lastSkipHighlighting = false;
    qint64 m_appliedThemeGeneration = 0;
    qint64 m_appliedFontGeneration = 0;
    bool m_installing = false;
    bool m_namingReplacement = false;
    bool m_editPending = false;
};
