#pragma once

#include <QFont>
#include <QObject>

class QsciScintilla;

// The width of a ruler for `lineCount` lines: at least three digits wide, plus padding,
// so it widens only when the count gains a digit beyond 999.
int desiredRulerThickness(qint64 lineCount, double digitWidth);

// The line numbers at the left of a pane: Scintilla's number margin, sized by the line count's
// digits and followed by a one-pixel separator.
class LineNumberRulerView : public QObject {
    Q_OBJECT
public:
    explicit LineNumberRulerView(QsciScintilla* textView);

    int ruleThickness() const { return m_thickness; }
    // Hides the numbers and the separator (a placeholder is no line of text), or shows them again.
    void setHidden(bool hidden);
    bool isHidden() const { return m_hidden; }
    // Measures the digits again when the font changed and widens or narrows to fit.
    void setEditorFont(const QFont& font);
    void setColors(const QColor& numbers, const QColor& background, const QColor& separator);
    // Sets the thickness that the current line count needs, when it differs by more than half a pixel.
    void updateThickness();

signals:
    // The ruler changed its width after creation.
    void thicknessChanged();

private:
    qint64 lineCount() const;
    double measureDigitWidth() const;

    QsciScintilla* m_textView;
    QFont m_font;
    double m_digitWidth = 0;
    int m_thickness = 0;
    bool m_hidden = false;
    bool m_updateQueued = false;
};
