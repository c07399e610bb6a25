#pragma once

#include "Kestrum/Model/TMTheme.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

// A run of one colour within a previewed line.
struct PreviewFragment {
    QString text;
    QColor color;

    bool operator==(const PreviewFragment&) const = default;
};
using PreviewLine = QList<PreviewFragment>;

// A fixed JSON sample drawn in a scheme's colours by the panes' own highlighter, with dimmed
// line numbers, on the scheme's background in a rounded frame.
class ThemePreview : public QWidget {
    Q_OBJECT

public:
    explicit ThemePreview(QWidget* parent = nullptr);

    const TMTheme& previewedTheme() const { return m_palette; }
    void setPreviewedTheme(const TMTheme& theme);

    // The sample: six lines, 177 bytes, every kind of JSON token.
    static QString sampleText();
    // The sample's lines with their colours under `theme`.
    static QList<PreviewLine> highlightedLines(const TMTheme& theme);
    // The monospaced system font of 11 points.
    static QFont previewFont();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TMTheme m_palette;
    QList<PreviewLine> m_lines;
};
