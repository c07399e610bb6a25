/*
 * Keeps Scintilla's number margin as wide as the digits of the line count need, with a separator
 * margin one pixel wide beside it. The constructor lays out the margins and then listens for
 * edits; those that may add or remove a line queue one width check for a later turn of the event
 * loop. That check and a font change both end in updateThickness, which writes the margin and
 * emits thicknessChanged only when the width differs. m_thickness holds the wanted width even
 * while the ruler is hidden, so showing it again needs no new measurement.
 */
#include "Kestrum/Editing/LineNumberRulerView.h"

#include <Qsci/qsciscintilla.h>

#include <cmath>

namespace {

constexpr int kNumberMargin = 0;
constexpr int kSeparatorMargin = 1;
constexpr double kPadding = 5;

int digitCount(qint64 value) {
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

} // namespace

// With digits 8 pixels wide, 50 lines count as three digits and give 3 * 8 + 10 = 34, while 1000
// lines give 4 * 8 + 10 = 42.
int desiredRulerThickness(qint64 lineCount, double digitWidth) {
    const int digits = std::max(3, digitCount(std::max<qint64>(1, lineCount)));
    return static_cast<int>(std::ceil(digits * digitWidth + 2 * kPadding));
}

LineNumberRulerView::LineNumberRulerView(QsciScintilla* textView) : QObject(textView), m_textView(textView) {
    textView->SendScintilla(QsciScintilla::SCI_SETMARGINTYPEN, kNumberMargin,
                            QsciScintilla::SC_MARGIN_NUMBER);
    textView->SendScintilla(QsciScintilla::SCI_SETMARGINTYPEN, kSeparatorMargin,
                            QsciScintilla::SC_MARGIN_COLOUR);
    textView->SendScintilla(QsciScintilla::SCI_SETMARGINWIDTHN, kSeparatorMargin, 1);
    textView->SendScintilla(QsciScintilla::SCI_SETMARGINMASKN, kSeparatorMargin, 0L);
    for (int margin = 2; margin < 5; ++margin)
        textView->SendScintilla(QsciScintilla::SCI_SETMARGINWIDTHN, margin, 0L);
    m_digitWidth = measureDigitWidth();
    m_thickness = desiredRulerThickness(lineCount(), m_digitWidth);
    textView->SendScintilla(QsciScintilla::SCI_SETMARGINWIDTHN, kNumberMargin, m_thickness);

    // Edits are reported before they are made (and an insertion without its text), so the line
    // count is read on the next turn of the event loop, outside Scintilla's own handling of the
    // edit; a deletion within one line keeps it.
    connect(textView, &QsciScintillaBase::SCN_MODIFIED, this,
            [this](int position, int type, const char*, int length) {
                // One queued check covers the edits made before it runs, since it reads the line
                // count only then.
                if (m_updateQueued)
                    return;
                if (type & QsciScintilla::SC_MOD_BEFOREDELETE) {
                    // The text is still there, so the end of its first line can be compared:
                    // deleting 5 bytes at 10 in a line that ends at 20 stays inside it, as 20 >=
                    // 15.
                    const long line =
                        m_textView->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, position);
                    if (m_textView->SendScintilla(QsciScintilla::SCI_GETLINEENDPOSITION, line) >=
                        position + length)
                        return;
                } else if (!(type & QsciScintilla::SC_MOD_BEFOREINSERT)) {
                    return;
                }
                m_updateQueued = true;
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        // Cleared first, so that an edit made in answer to thicknessChanged can
                        // queue a check of its own.
                        m_updateQueued = false;
                        updateThickness();
                    },
                    Qt::QueuedConnection);
            });
}

void LineNumberRulerView::setEditorFont(const QFont& font) {
    if (font == m_font)
        return;
    m_font = font;
    // Scintilla measures with its line number style, so the font has to be set on that style
    // before this call; m_font only tells whether it changed.
    m_digitWidth = measureDigitWidth();
    updateThickness();
}

void LineNumberRulerView::setColors(const QColor& numbers, const QColor& background,
                                    const QColor& separator) {
    m_textView->SendScintilla(QsciScintilla::SCI_STYLESETFORE, QsciScintilla::STYLE_LINENUMBER, numbers);
    m_textView->SendScintilla(QsciScintilla::SCI_STYLESETBACK, QsciScintilla::STYLE_LINENUMBER, background);
    m_textView->SendScintilla(QsciScintilla::SCI_SETMARGINBACKN, kSeparatorMargin, separator);
}

void LineNumberRulerView::updateThickness() {
    const int desired = desiredRulerThickness(lineCount(), m_digitWidth);
    if (std::abs(desired - m_thickness) <= 0.5)
        return;
    m_thickness = desired;
    if (!m_hidden)
        m_textView->SendScintilla(QsciScintilla::SCI_SETMARGINWIDTHN, kNumberMargin, m_thickness);
    emit thicknessChanged();
}

void LineNumberRulerView::setHidden(bool hidden) {
    if (hidden == m_hidden)
        return;
    m_hidden = hidden;
    m_textView->SendScintilla(QsciScintilla::SCI_SETMARGINWIDTHN, kNumberMargin, hidden ? 0 : m_thickness);
    m_textView->SendScintilla(QsciScintilla::SCI_SETMARGINWIDTHN, kSeparatorMargin, hidden ? 0 : 1);
}

qint64 LineNumberRulerView::lineCount() const {
    return m_textView->SendScintilla(QsciScintilla::SCI_GETLINECOUNT);
}

double LineNumberRulerView::measureDigitWidth() const {
    return m_textView->SendScintilla(QsciScintilla::SCI_TEXTWIDTH, QsciScintilla::STYLE_LINENUMBER, "8");
}
