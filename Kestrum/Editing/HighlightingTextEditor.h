#pragma once

#include "Kestrum/Editing/HighlightScheduler.h"
#include "Kestrum/Editing/PaneText.h"
#include "Kestrum/Editing/TextViewSizing.h"
#include "Kestrum/Model/TextSnapshot.h"

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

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
    // A host that can take the text unread: a user edit hands over the new size and a reader
    // of the pane's bytes at that edit instead of the bytes, so that a keystroke never copies
    // the document; the host reads when it needs the text, on any thread, as often as it likes
    // (the reader builds the text once, from a snapshot that no later edit touches, and does
    // not need the pane); with them the number of line feeds in the text and whether it ends with
    // one. `isUnread` tells whether the host's
    // text is still the one it was last handed by the pane.
    struct UnreadAccess {
        std::function<void(qint64 byteCount, std::function<QByteArray()> read, qint64 newlineCount,
                           bool endsWithLineFeed)>
            setUnread;
        std::function<bool()> isUnread;
    };
    // What the host shows through the pane; handed again on every change.
    struct View {
        bool skipHighlighting = false; // large-input mode: the text in one colour
        qint64 themeGeneration = 0;
        qint64 fontGeneration = 0;

        bool operator==(const View&) const = default;
    };

    HighlightingTextEditor(TextAccess text, const View& view, QWidget* parent = nullptr);
    ~HighlightingTextEditor() override;
    void setUnreadAccess(UnreadAccess access) { m_unread = std::move(access); }

    // How long a large text waits after an edit before it is highlighted again, so that a
    // burst of keys takes one copy of the text instead of one per key.
    static constexpr int kLargeRestyleDelayMs = 150;
    static constexpr qsizetype kLargeRestyleBytes = 1'000'000;

    // Restyles when a counter changed and shows the access's text when it is not the one the
    // pane last took in or the skip flag changed; otherwise does nothing.
    void updateView(const View& view);
    // Replaces the whole text as one undoable edit whose undo step is named `actionName`, and
    // writes it back at once.
    bool replaceText(const QString& text, const QString& actionName);
    // The name of the top undo step when it is a named replacement, else empty.
    QString undoActionName() const;
    // The name of the top redo step when it is a named replacement, else empty.
    QString redoActionName() const;

    QsciScintilla* textView() const { return m_parts.textView; }
    LineNumberRulerView* ruler() const { return m_parts.ruler; }
    FindBar* findBar() const { return m_parts.findBar; }
    HighlightScheduler& scheduler() { return m_scheduler; }
    // How many of the texts handed to the host were copies of the whole text, not built from
    // the edits (a log that did not add up).
    qint64 copiedSnapshotCount() const { return m_copiedSnapshots; }

private:
    void restyle();
    void applyText(const QByteArray& utf8);
    void textModified(int position, int type, const char* text, int length);
    // Undo or redo passed the marker of a named replacement.
    void namedStepMarkerPassed(int type, int marker);
    // Puts the text on the far side of the named step just undone or redone in the pane.
    void carryOutNamedStep();
    // Steps undone and not redone, which a new edit takes out of the history.
    void dropUndoneSteps();
    // Styles last installed, when they are those of the pane's text of `size` bytes as it stands.
    QByteArray currentStyles(qsizetype size) const;
    // Puts `utf8` in the pane, keeping the undo history, and writes it back as an edit; with
    // `styles` (one per byte) the text needs no highlighting pass.
    void putText(const QByteArray& utf8, const QByteArray& styles);
    // The pane's text as it stands now, as a snapshot of the last one and the edits since.
    void takeSnapshot();
    void readPendingInsertion();
    // The pane now holds exactly `utf8`.
    void restartSnapshots(const QByteArray& utf8);
    void noteEdit(qsizetype position, qsizetype length, bool inserted);
    void commitEdit();
    void scheduleRestyle();
    // The pane's text has been handed over unread and is still the host's text.
    bool hostHoldsPaneText() const;
    void install(const HighlightResult& result);
    void installPlain(const QByteArray& utf8);

    TextAccess m_text;
    UnreadAccess m_unread;
    PaneParts m_parts;
    HighlightScheduler m_scheduler;
    QByteArray m_latestUtf8;
    // Rises with every change of the pane's text; a pass over an older text is never installed.
    quint64 m_documentGeneration = 0;
    // The styles last installed (empty: unknown) and the range edited since, in today's offsets.
    QByteArray m_appliedStyles;
    std::optional<std::pair<qsizetype, qsizetype>> m_edited;
    // Where the pane is looking: the first line shown, the horizontal scroll and the caret's
    // line and column.
    struct ViewPlace {
        long firstLine = 0;
        long xOffset = 0;
        long caretLine = 0;
        long caretColumn = 0;
    };
    // A named replacement in the undo history (indexed by its marker, which is all the editor's
    // history holds of it): its name, the name of the step below it when that one is named, and
    // that of the redo step above it once undone; the texts before and after it, with their
    // styles where they were known (empty: plain until highlighted again), and the user's place
    // in each. Undoing the step puts the text before it back and goes to the place there,
    // redoing it the same with the text after it; each place is the last one the user had in
    // that text (taken when the step is done, undone or redone). The texts are put in as a text
    // from outside is, never through the editor's own undo, which would lay a line of megabytes
    // out in one style (tens of seconds).
    struct NamedStep {
        QString name;
        QString below;
        QString redoAbove;
        ViewPlace placeBefore;
        ViewPlace placeAfter;
        QByteArray textBefore;
        QByteArray textAfter;
        QByteArray stylesBefore;
        QByteArray stylesAfter;
        bool undone = false;
    };
    std::vector<NamedStep> m_namedSteps;
    QString m_undoName;
    QString m_redoName;
    // The named step an undo or redo under way has reached, and which way (true: undone); it is
    // carried out once the editor is done (undoRedoDone).
    std::optional<std::pair<int, bool>> m_stepReached;
    ViewPlace viewPlace() const;
    void restoreViewPlace(const ViewPlace& place);
    bool m_lastSkipHighlighting = false;
    qint64 m_appliedThemeGeneration = 0;
    qint64 m_appliedFontGeneration = 0;
    bool m_installing = false;
    bool m_editPending = false;
    // The host's text is the pane's, handed over unread (m_latestUtf8 is then not kept).
    bool m_latestIsPane = false;
    QTimer* m_restyleTimer = nullptr;
    // The pane's text at the last write-back (or install), and the edits made since: the
    // next snapshot. A log that does not account for the text's size is not used: the next
    // snapshot is then a copy.
    std::shared_ptr<const TextSnapshot> m_snapshot = std::make_shared<TextSnapshot>(QByteArray());
    std::vector<TextSnapshot::Edit> m_unsnappedEdits;
    // The last insertion, reported before it was made without its bytes: where to read them.
    std::optional<std::pair<qsizetype, qsizetype>> m_insertionToRead;
    qint64 m_copiedSnapshots = 0;
    // Line feeds in the pane's text, kept up to date edit by edit.
    qint64 m_newlineCount = 0;
};
