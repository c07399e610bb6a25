/*
 * Builds the boxes and rows of a settings page and paints the rounded frame around them. A section
 * is added to a column first; rows are then appended to the layout that its panel carries, with a
 * separator line before each one but the first. Widgets are parented into the page as they are
 * added, so Qt deletes them along with it.
 */
#include "Kestrum/App/SettingsForm.h"

#include "Kestrum/Panels/PanelStyle.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// The thin line of box edges and row separators: the text colour, faint.
QColor separatorColor(const QPalette& palette) {
    QColor color = palette.color(QPalette::WindowText);
    // 48 of 255 is about 19 percent opacity, so the line follows the text colour in light and dark
    // palettes alike.
    color.setAlpha(48);
    return color;
}

} // namespace

namespace SettingsForm {

QFont headlineFont() {
    QFont font = QApplication::font();
    font.setBold(true);
    return font;
}

QFont captionFont() {
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

QLabel* captionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(captionFont());
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QFrame* addSection(QVBoxLayout* column, const QString& title) {
    // The column must already be installed on a widget, which becomes the parent of the header and
    // the box.
    QWidget* parent = column->parentWidget();
    if (!title.isEmpty()) {
        auto* header = new QLabel(title, parent);
        header->setTextFormat(Qt::PlainText);
        header->setFont(headlineFont());
        column->addWidget(header);
    }
    auto* box = new RoundedPanel(parent);
    // An invalid colour tells paintEvent to use the palette's base colour.
    box->setFill(QColor());
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(12, 6, 12, 6);
    rows->setSpacing(6);
    column->addWidget(box);
    column->addSpacing(12);
    return box;
}

Row addRow(QFrame* section, const QString& label, const QString& caption, QWidget* control,
           const QString& accessibleName) {
    // The cast is unchecked, so the section must be one made by addSection.
    auto* rows = static_cast<QVBoxLayout*>(section->layout());
    if (rows->count() > 0)
        rows->addWidget(PanelStyle::separatorLine(section));

    Row made;
    made.row = new QWidget(section);
    auto* line = new QHBoxLayout(made.row);
    line->setContentsMargins(0, 2, 0, 2);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    made.label = new QLabel(label, made.row);
    made.label->setTextFormat(Qt::PlainText);
    texts->addWidget(made.label);
    // Tests for null, not empty: an empty but non-null caption still gets a label.
    if (!caption.isNull()) {
        made.caption = captionLabel(caption, made.row);
        texts->addWidget(made.caption);
    }
    // The stretch of 1 gives the texts all spare width and pushes the control to the right edge.
    line->addLayout(texts, 1);
    line->addSpacing(16);
    control->setParent(made.row);
    control->setAccessibleName(accessibleName);
    line->addWidget(control, 0, Qt::AlignVCenter);
    rows->addWidget(made.row);
    return made;
}

void addWideRow(QFrame* section, QWidget* widget) {
    auto* rows = static_cast<QVBoxLayout*>(section->layout());
    if (rows->count() > 0)
        rows->addWidget(PanelStyle::separatorLine(section));
    widget->setParent(section);
    rows->addWidget(widget);
}

} // namespace SettingsForm

RoundedPanel::RoundedPanel(QWidget* parent) : QFrame(parent) {}

void RoundedPanel::setFill(const QColor& fill) {
    m_fill = fill;
    update();
}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the one-pixel outline on whole pixels: in a widget 100 wide the
    // path runs from 0.5 to 99.5, and the stroke covers 0 to 100.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(bounds, 6, 6);
    // Filled before the outline is drawn, so the fill does not cover the inner half of the line.
    painter.fillPath(shape, m_fill.isValid() ? m_fill : palette().color(QPalette::Base));
    painter.setPen(QPen(separatorColor(palette()), 1));
    painter.drawPath(shape);
}
