#pragma once

#include "Kestrum/Editing/HighlightScheduler.h"
#include "Kestrum/Editing/TextViewSizing.h"

#include <QString>
#include <QWidget>

// The read-only output pane: the latest filter output coloured as JSON, a grey placeholder
// while there is none, and an error in red with wrapped lines (up to kLongestWrappedError).
class HighlightingOutputView : public QWidget {
    Q_OBJECT
public:
    struct View {
        QString text;
        bool isError = false;
        bool skipHighlighting = false; // large-input mode: the output in one colour
        qint64 themeGeneration = 0;
        qint64 fontGeneration = 0;

        bool operator==(const View&) const = default;
    };

    explicit HighlightingOutputView(const View& view, QWidget* parent = nullptr);

    // Restyles when a counter changed and shows the output again only when the text or a flag
    // changed, so re-renders for other reasons never re-highlight a large output.
    void updateView(const View& view);

    static QString placeholderText();

    // The editor wraps a text by laying all of it out at once, about 14 times the cost of showing
    // it unwrapped (3.4 s for an error of 6 MB): a longer error, such as `error` on a large
    // input, which dumps the whole value, keeps its long lines and the horizontal scroller.
    static constexpr qsizetype kLongestWrappedError = 100'000;

    // The most of an output the pane holds, in UTF-8 bytes: as much as the largest input, so that
    // the pane's own copy (its text, a style per byte, its line index) stays within what the input
    // limit sizes. A longer output shows its first whole lines up to it and says so; the window
    // keeps all of it for Copy and Save….
    static qint64 mostShownBytes();
    // For tests: another bound (0: back to the input limit).
    static void setMostShownBytes(qint64 bytes);
    // What the pane shows of `text` (its UTF-8 size `utf8Size`): all of it, or its first part and
    // the notice.
    static QByteArray shownUtf8(const QString& text, qint64 utf8Size);

    QsciScintilla* textView() const { return m_parts.textView; }
    LineNumberRulerView* ruler() const { return m_parts.ruler; }
    FindBar* findBar() const { return m_parts.findBar; }
    HighlightScheduler& scheduler() { return m_scheduler; }

private:
    void restyle();
    void applyOutput(const View& view);
    void configureWrapping(bool wraps);

    PaneParts m_parts;
    HighlightScheduler m_scheduler;
    QString m_latestText;
    bool m_lastSkipHighlighting = false;
    bool m_lastIsError = false;
    qint64 m_appliedThemeGeneration = 0;
    qint64 m_appliedFontGeneration = 0;
};
