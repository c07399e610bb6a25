/*
 * Builds the shared pieces of the forms and sidebars: icons from a replaceable provider, dividers,
 * plain-text labels, labelled fields, titled cards and two-line lists. A sidebar list and its
 * delegate share a text format: syncSidebarRows joins title and detail with a line break, and
 * TwoLineRowDelegate splits the item's text at the first break to paint them in two fonts. Widgets
 * passed to a LabeledField or FormCard are reparented into it, so it then owns them.
 */
#include "LanyardUI/FormParts.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPalette>
#include <QVBoxLayout>

namespace LanyardUI {

namespace {
// A function-local static is built on the first call, so a provider can be set or asked for during
// static initialization too.
SymbolProvider& provider() {
    static SymbolProvider instance;
    return instance;
}
} // namespace

void setSymbolProvider(SymbolProvider symbolProvider) {
    provider() = std::move(symbolProvider);
}

// Until a provider is set this gives a null icon. The provider is asked on each call, so icons
// handed out earlier don't change when it is replaced.
QIcon symbol(const QString& symbolName) {
    return provider() ? provider()(symbolName) : QIcon();
}

QFrame* makeDivider(Qt::Orientation orientation, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QListWidget* makeSidebarList(QWidget* parent) {
    auto* list = new QListWidget(parent);
    list->setFrameShape(QFrame::NoFrame);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // The view doesn't take ownership of its delegate; the list as parent is what deletes it.
    list->setItemDelegate(new TwoLineRowDelegate(list));
    return list;
}

// Updates the list in place: surplus items go from the end, existing ones are rewritten by
// position and missing ones appended. With 5 items and 3 rows, items 4 and 3 are deleted and 0 to
// 2 refilled. An item therefore may stand for another id afterwards. Changing the current item
// emits the list's signals, so handlers can run in the middle of the sync.
void syncSidebarRows(QListWidget* list, const QList<SidebarRow>& rows,
                     const std::optional<QUuid>& selection) {
    while (list->count() > rows.size())
        delete list->takeItem(list->count() - 1);
    bool selectionShown = false;
    for (int index = 0; index < rows.size(); ++index) {
        const SidebarRow& row = rows[index];
        QListWidgetItem* item = list->item(index);
        if (!item) {
            item = new QListWidgetItem;
            list->addItem(item);
        }
        item->setText(row.title + u'\n' + row.detail);
        item->setToolTip(row.toolTip);
        item->setData(Qt::UserRole, row.id);
        if (selection == row.id) {
            list->setCurrentItem(item);
            selectionShown = true;
        }
    }
    // Covers both an empty selection and an id that no row has; otherwise the list would keep its
    // former current item.
    if (!selectionShown)
        list->setCurrentItem(nullptr);
}

} // namespace LanyardUI

QLabel* makePlainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Set before the text, so that markup in a name or message shows literally instead of being
    // detected as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

LabeledField::LabeledField(const QString& label, int labelWidth, QWidget* content, QWidget* parent)
    : QWidget(parent), m_label(makePlainLabel(label, this)), m_content(content) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_label->setFixedWidth(labelWidth);
    m_label->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    m_label->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    content->setParent(this);
    row->addWidget(content, 1);
}

FormCard::FormCard(const std::optional<QString>& title, QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    if (title && !title->isEmpty()) {
        m_title = makePlainLabel(*title, this);
        QFont font = m_title->font();
        font.setWeight(QFont::DemiBold);
        font.setPointSizeF(font.pointSizeF() * 0.92);
        m_title->setFont(font);
        m_title->setForegroundRole(QPalette::PlaceholderText);
        m_title->setContentsMargins(2, 0, 0, 0);
        stack->addWidget(m_title);
    }
    m_card = new QFrame(this);
    // The style sheet selects by this name. QLabel is a QFrame as well, so a bare QFrame rule
    // would put the border around labels inside the card.
    m_card->setObjectName(QStringLiteral("formCard"));
    applyCardStyle();
    m_rows = new QVBoxLayout(m_card);
    m_rows->setContentsMargins(14, 14, 14, 14);
    m_rows->setSpacing(10);
    stack->addWidget(m_card);
}

void FormCard::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The colours in the sheet are fixed text, so a palette change has to write them anew.
    if (event->type() == QEvent::PaletteChange)
        applyCardStyle();
}

void FormCard::applyCardStyle() {
    // The colours are written out: a style sheet resolves palette() references only once, so a
    // card would keep the appearance it was made in.
    m_card->setStyleSheet(
        QStringLiteral("QFrame#formCard { background: %1; border: 1px solid %2; border-radius: 10px; }")
            .arg(palette().color(QPalette::Base).name(), palette().color(QPalette::Mid).name()));
}

void FormCard::addRow(QWidget* row) {
    row->setParent(m_card);
    m_rows->addWidget(row);
}

namespace {
// Used by both paint and sizeHint, so that the measured height fits the painted text.
QFont captionFont(QFont font) {
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}
} // namespace

void TwoLineRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // The view's text has its line break turned into a line separator.
    QString text = background.text;
    text.replace(QChar::LineSeparator, u'\n');
    // With the text cleared the style draws just the rest of the item, such as its selection
    // background; the two lines are painted over that below.
    background.text.clear();
    const QStyle* style = background.widget ? background.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, background.widget);

    // "Users\nGET" splits at 5 into "Users" and "GET". Text without a break is all title, with an
    // empty detail.
    const qsizetype split = text.indexOf(u'\n');
    const QString title = split < 0 ? text : text.left(split);
    const QString detail = split < 0 ? QString() : text.mid(split + 1);
    const bool selected = option.state & QStyle::State_Selected;
    const QRect area = option.rect.adjusted(8, 3, -8, -3);
    const QFontMetrics titleMetrics(option.font);
    const QFont small = captionFont(option.font);
    const QFontMetrics smallMetrics(small);
    painter->save();
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->setFont(option.font);
    painter->drawText(QRect(area.left(), area.top(), area.width(), titleMetrics.height()), Qt::AlignLeft,
                      titleMetrics.elidedText(title, Qt::ElideRight, area.width()));
    painter->setFont(small);
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
    painter->drawText(
        QRect(area.left(), area.top() + titleMetrics.height() + 1, area.width(), smallMetrics.height()),
        Qt::AlignLeft, smallMetrics.elidedText(detail, Qt::ElideRight, area.width()));
    painter->restore();
}

// Mirrors paint's geometry: title, a gap of 1, detail, and 3 pixels of margin above and below.
// With line heights of 16 and 13 the row is 36 high, and the detail spans 20 to 33.
QSize TwoLineRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(),
            QFontMetrics(option.font).height() + 1 + QFontMetrics(captionFont(option.font)).height() + 6};
}
