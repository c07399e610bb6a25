/*
 * Turns a fixed JSON sample into coloured fragments and paints them like a small numbered code
 * pane. Setting a theme runs the highlighter once and keeps the result in m_lines, which sizeHint
 * measures and paintEvent draws without highlighting again. Both lay the text out from the same
 * constants and the widget's font, so a change to the spacing in one needs the same change in the
 * other.
 */
#include "Kestrum/App/ThemePreview.h"

#include "Kestrum/Language/JSONHighlighter.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

constexpr int kPadding = 12;
constexpr int kLineSpacing = 2;
constexpr int kColumnSpacing = 10;
constexpr double kLineNumberOpacity = 0.4;

QColor roleColor(const TMTheme& theme, HighlightRole role) {
    switch (role) {
    case HighlightRole::key:
        return theme.key;
    case HighlightRole::string:
        return theme.string;
    case HighlightRole::number:
        return theme.number;
    case HighlightRole::keyword:
        return theme.keyword;
    case HighlightRole::punctuation:
        break;
    }
    // Punctuation leaves the switch by its break and ends here, as would a value outside the
    // enumerators. With no default label, a compiler can warn about a role that was added but not
    // handled.
    return theme.punctuation;
}

} // namespace

ThemePreview::ThemePreview(QWidget* parent) : QWidget(parent) {
    setFont(previewFont());
}

QString ThemePreview::sampleText() {
    return QStringLiteral("{\n"
                          "  \"users\": [\n"
                          "    { \"id\": 1, \"name\": \"Alice\", \"role\": \"admin\", \"active\": true, "
                          "\"score\": 98 },\n"
                          "    { \"id\": 2, \"name\": \"Bob\", \"role\": \"user\", \"active\": false, "
                          "\"score\": 72 }\n"
                          "  ]\n"
                          "}");
}

QFont ThemePreview::previewFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(11);
    font.setWeight(QFont::Normal);
    return font;
}

// Colours the sample byte by byte, then cuts it where the colour changes or a line ends, so
// neighbouring tokens of one colour share a fragment. The sample is ASCII, so no cut falls inside
// a character.
QList<PreviewLine> ThemePreview::highlightedLines(const TMTheme& theme) {
    const QByteArray utf8 = sampleText().toUtf8();
    // One colour per byte: the foreground where the highlighter finds no token.
    QList<QColor> colors(utf8.size(), theme.foreground);
    highlightJSON(QByteArrayView(utf8), [&](qsizetype offset, qsizetype length, HighlightRole role) {
        const QColor color = roleColor(theme, role);
        for (qsizetype i = offset; i < offset + length; ++i)
            colors[i] = color;
    });

    QList<PreviewLine> lines(1);
    qsizetype start = 0;
    // Stores the bytes from start up to end in the colour of the first one; an empty run adds
    // nothing. The sample begins with a brace and a line break, so flush(1) stores the brace,
    // start becomes 2 and a second line opens.
    auto flush = [&](qsizetype end) {
        if (end > start)
            lines.last().append({QString::fromUtf8(utf8.mid(start, end - start)), colors[start]});
        start = end;
    };
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\n') {
            flush(i);
            start = i + 1;
            lines.append(PreviewLine());
        } else if (i > start && colors[i] != colors[start]) {
            flush(i);
        }
    }
    // The sample does not end in a line break, so its last run is still pending here.
    flush(utf8.size());
    return lines;
}

void ThemePreview::setPreviewedTheme(const TMTheme& theme) {
    // The first theme may equal the default-built m_palette; without the test for empty lines it
    // would leave nothing to draw.
    if (theme == m_palette && !m_lines.isEmpty())
        return;
    m_palette = theme;
    m_lines = highlightedLines(theme);
    update();
}

QSize ThemePreview::sizeHint() const {
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const PreviewLine& line : m_lines) {
        int width = 0;
        for (const PreviewFragment& fragment : line)
            width += metrics.horizontalAdvance(fragment.text);
        widest = std::max(widest, width);
    }
    const int numbers = metrics.horizontalAdvance(QString::number(m_lines.size()));
    // With a font height of 15, six lines take 6 * (15 + 2) = 102 pixels, and the padding makes
    // that 126.
    const int height = int(m_lines.size()) * (metrics.height() + kLineSpacing);
    return {2 * kPadding + numbers + kColumnSpacing + widest, 2 * kPadding + height};
}

void ThemePreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, the one-pixel edge drawn last falls on whole pixels instead of
    // blurring across two.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(bounds, 6, 6);
    painter.fillPath(shape, m_palette.background);
    painter.setClipPath(shape);

    const QFontMetrics metrics(font());
    painter.setFont(font());
    const int numbersWidth = metrics.horizontalAdvance(QString::number(m_lines.size()));
    QColor numberColor = m_palette.foreground;
    numberColor.setAlphaF(float(numberColor.alphaF() * kLineNumberOpacity));
    int baseline = kPadding + metrics.ascent();
    for (int n = 0; n < m_lines.size(); ++n) {
        const QString number = QString::number(n + 1);
        painter.setPen(numberColor);
        // Numbers are right-aligned in their column.
        painter.drawText(kPadding + numbersWidth - metrics.horizontalAdvance(number), baseline, number);
        int x = kPadding + numbersWidth + kColumnSpacing;
        for (const PreviewFragment& fragment : m_lines[n]) {
            painter.setPen(fragment.color);
            painter.drawText(x, baseline, fragment.text);
            x += metrics.horizontalAdvance(fragment.text);
        }
        baseline += metrics.height() + kLineSpacing;
    }

    // Half of the edge's width lies outside the shape, where the clip would cut it off.
    painter.setClipping(false);
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlpha(48);
    painter.setPen(QPen(edge, 1));
    painter.drawPath(shape);
}
