#include "FreshetUI/FeedTextLabel.h"

#include <QEvent>

#include <algorithm>

namespace {

// Line and paragraph breaks, tabs and other control characters as blanks: the text is one line.
QString oneLine(const QString& text) {
    QString line = text;
    for (QChar& c : line) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            c = QLatin1Char(' ');
    }
    return line;
}

// A preferred width of at most this many average characters keeps a long text from making the
// window open wide; the layout may still give more.
constexpr int kPreferredCharacters = 80;

} // namespace

QString FeedTextLabel::tip(const QString& text, const QFontMetrics& metrics) {
    return metrics.elidedText(oneLine(text), Qt::ElideMiddle,
                              metrics.averageCharWidth() * kPreferredCharacters);
}

FeedTextLabel::FeedTextLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), m_mode(mode) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void FeedTextLabel::setFullText(const QString& text) {
    m_fullText = oneLine(text);
    elide();
    updateGeometry();
}

QSize FeedTextLabel::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    const int width = std::min(metrics.horizontalAdvance(m_fullText) + 1,
                               metrics.averageCharWidth() * kPreferredCharacters);
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), metrics.height() + margins.top() + margins.bottom()};
}

QSize FeedTextLabel::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

void FeedTextLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void FeedTextLabel::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    elide();
}

void FeedTextLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        elide();
        updateGeometry();
    }
}

void FeedTextLabel::elide() {
    // Until it is shown the label has no width of its own yet; the first resize then elides.
    if (!isVisible()) {
        setText(m_fullText);
        return;
    }
    const QString shown = fontMetrics().elidedText(m_fullText, m_mode, contentsRect().width());
    if (shown != text())
        setText(shown);
}
