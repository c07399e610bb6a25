/*
 * Shows the two lists that drop down from the filter field, past filters and suggestions, on a
 * shared rounded panel with a shadow. Neither panel changes the data behind it: the owner passes
 * in the items, the highlighted index and the editor font, and choices go back out as signals.
 * History entries are row widgets rebuilt when the list or the font changes, while suggestions go
 * into a list view whose height follows its rows. The panel frames and the history rows refuse
 * focus, so clicking them leaves the keyboard where it was.
 */
#include "Kestrum/Window/HistoryAndSuggestions.h"

#include "Kestrum/Editing/SuggestionListView.h"
#include "Kestrum/Panels/ElidedLabel.h"
#include "Kestrum/Panels/PanelStyle.h"
#include "Kestrum/Platform/SystemSymbol.h"

#include <QContextMenuEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>

#include <algorithm>
#include <functional>

namespace {

constexpr int kCornerRadius = 8;

// A fifth of full opacity lets the text stay readable in its normal colour. The history rows and
// the suggestion list share this tint.
QColor selectionColour(const QPalette& palette) {
    QColor colour = palette.color(QPalette::Highlight);
    colour.setAlphaF(0.2);
    return colour;
}

// The separator line, exactly one pixel tall between the tightly packed rows.
QFrame* divider(QWidget* parent) {
    QFrame* line = PanelStyle::separatorLine(parent);
    line->setFixedHeight(1);
    return line;
}

QFont captionFont(const QWidget* widget) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

// A system symbol as tall as a line of `font`, in the palette's `role` colour.
QLabel* symbolLabel(const QString& symbolName, QPalette::ColorRole role, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(parent);
    const int size = QFontMetrics(font).height();
    label->setPixmap(systemSymbol(symbolName, parent->palette().color(role)).pixmap(size, size));
    return label;
}

QLabel* secondaryLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The beginning of a history entry, as much as a row can ever show: an entry may be longer than
// a filter can be (a stored one is kept whole), and laying out a row of megabytes would hold the
// window up.
QString shownEntry(const QString& entry) {
    constexpr qsizetype kLongestShown = 1'000;
    if (entry.size() <= kLongestShown)
        return entry;
    // A character outside the basic plane takes two code units, and cutting between them would
    // leave half a character. For an entry of 1,500 units the cut falls at 1,000, or at 999 if the
    // unit at index 999 is the first half of a pair.
    const qsizetype cut = entry.at(kLongestShown - 1).isHighSurrogate() ? kLongestShown - 1 : kLongestShown;
    return entry.left(cut) + QChar(0x2026);
}

// One history entry; the whole row takes the click.
class HistoryRow final : public QWidget {
    Q_OBJECT
public:
    // Both callbacks are called without a check, so neither may be empty. The label gets the
    // shortened text, while the callbacks made in rebuildRows() work with the whole entry.
    HistoryRow(const QString& entry, const QFont& font, std::function<void()> onClick,
               std::function<void(QPoint)> onContextMenu, QWidget* parent)
        : QWidget(parent), m_onClick(std::move(onClick)), m_onContextMenu(std::move(onContextMenu)) {
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 6, 10, 6);
        row->setSpacing(8);
        row->addWidget(
            symbolLabel(QStringLiteral("clock"), QPalette::PlaceholderText, captionFont(this), this));
        auto* text = new ElidedLabel(Qt::ElideRight, this);
        text->setFont(font);
        text->setText(shownEntry(entry));
        row->addWidget(text, 1);
    }

    void setHighlighted(bool highlighted) {
        if (highlighted == m_highlighted)
            return;
        m_highlighted = highlighted;
        update();
    }

protected:
    // A row without highlight paints nothing, and the panel's own background shows through.
    void paintEvent(QPaintEvent*) override {
        if (!m_highlighted)
            return;
        QPainter painter(this);
        painter.fillRect(rect(), selectionColour(palette()));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The choice is made on release and inside the row, so dragging off it before letting go
        // calls the click off.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onClick();
    }
    void contextMenuEvent(QContextMenuEvent* event) override { m_onContextMenu(event->globalPos()); }

private:
    std::function<void()> m_onClick;
    std::function<void(QPoint)> m_onContextMenu;
    bool m_highlighted = false;
};

} // namespace

DropDownPanel::DropDownPanel(QWidget* parent) : QFrame(parent) {
    setFocusPolicy(Qt::NoFocus);
    // The rounded shape leaves the corners unpainted; without a system background they stay
    // see-through.
    setAttribute(Qt::WA_NoSystemBackground);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, qRound(0.18 * 255)));
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 6);
    // The widget takes ownership of the effect, which draws the shadow from the panel's painted
    // shape, rounded corners included.
    setGraphicsEffect(shadow);
    // An explicit hide keeps the panel closed when its parent is shown, which would otherwise show
    // its children too.
    hide();
}

void DropDownPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(shape, palette().color(QPalette::Base));
}

HistoryPanel::HistoryPanel(QWidget* parent) : DropDownPanel(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, kCornerRadius / 2, 0, 0);
    column->setSpacing(0);
    m_rows = new QWidget(this);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    column->addWidget(m_rows);
    column->addWidget(divider(this));

    m_clear = new QPushButton(QStringLiteral("Clear History"), this);
    m_clear->setFlat(true);
    m_clear->setFocusPolicy(Qt::NoFocus);
    m_clear->setFont(captionFont(this));
    // The style sheet holds the colour as plain text, so it is built in a callback that can run
    // again rather than set once.
    PanelStyle::followPalette(m_clear, [](QWidget* button) {
        button->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; border: none; padding: 8px; text-align: right; }")
                .arg(PanelStyle::warningColor().name()));
    });
    // The panel just passes the click on; its rows stay until setEntries() brings a changed list.
    connect(m_clear, &QPushButton::clicked, this, &HistoryPanel::clearRequested);
    column->addWidget(m_clear);
}

void HistoryPanel::setEntries(const QStringList& entries, std::optional<int> highlighted,
                              const QFont& editorFont) {
    // The comparison has to come before the assignments below. Moving the highlight from row 2 to
    // row 3 of the same list keeps the widgets and repaints those two rows.
    const bool rowsChanged = entries != m_entries || editorFont != m_font;
    m_entries = entries;
    m_font = editorFont;
    m_highlighted = highlighted;
    if (rowsChanged)
        rebuildRows();
    // Needed after a rebuild as well, since new rows start without highlight.
    showHighlight();
}

// Gives null for an index outside the rows, so callers must test the result.
QWidget* HistoryPanel::row(int index) const {
    return index >= 0 && index < m_rowWidgets.size() ? m_rowWidgets.at(index) : nullptr;
}

void HistoryPanel::rebuildRows() {
    // Later, not now: the click that changed the history may still be running in one of them.
    for (QWidget* old : m_rows->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Deletion waits for the event loop, so the old widgets are taken out of the layout and
        // hidden now; otherwise they would still count in the panel's size. The search also finds
        // the dividers, which m_rowWidgets does not hold.
        m_rowsLayout->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    m_rowWidgets.clear();
    // Rows added to a panel on screen would be shown only on a later turn, and until then the
    // panel's size would leave them out: the window places it at that size.
    const auto add = [this](QWidget* widget) {
        m_rowsLayout->addWidget(widget);
        if (m_rows->isVisible())
            widget->show();
    };
    for (int index = 0; index < m_entries.size(); ++index) {
        // The callback keeps its own copy of the entry, because a pick may lead to setEntries()
        // and replace m_entries while the signal is still being handled.
        const QString entry = m_entries.at(index);
        auto* row = new HistoryRow(
            entry, m_font, [this, entry] { emit picked(entry); },
            [this, index](QPoint at) {
                // The menu belongs to the panel and not to the row, so a rebuild while it is open
                // does not delete it.
                QMenu* menu = contextMenu(index, this);
                // popup() returns at once, so the menu has to outlive this call and delete itself
                // when it closes.
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(at);
            },
            m_rows);
        add(row);
        m_rowWidgets << row;
        // Dividers stand between rows only: three entries get two, and the line under the last row
        // is the one the constructor added above the Clear button.
        if (index + 1 < m_entries.size())
            add(divider(m_rows));
    }
    adjustSize();
}

void HistoryPanel::showHighlight() {
    // An empty m_highlighted equals no index, so it clears the highlight everywhere. The cast
    // holds because rebuildRows() puts nothing but HistoryRow objects into m_rowWidgets.
    for (int index = 0; index < m_rowWidgets.size(); ++index)
        static_cast<HistoryRow*>(m_rowWidgets.at(index))->setHighlighted(m_highlighted == index);
}

QMenu* HistoryPanel::contextMenu(int index, QWidget* parent) {
    auto* menu = new QMenu(parent);
    // An index out of range gives an empty menu rather than null.
    if (index < 0 || index >= m_entries.size())
        return menu;
    // The actions work on this copy, so they still mean the entry the menu was opened for if the
    // history changes meanwhile.
    const QString entry = m_entries.at(index);
    menu->addAction(QStringLiteral("Run"), this, [this, entry] { emit picked(entry); });
    menu->addAction(QStringLiteral("Copy"), this, [this, entry] { emit copyRequested(entry); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Remove"), this, [this, entry] { emit removeRequested(entry); });
    return menu;
}

const QString SuggestionsPanel::kKeysHint =
    QStringLiteral("Up/Down navigate · Tab/Return insert · Esc cancel");

SuggestionsPanel::SuggestionsPanel(QWidget* parent) : DropDownPanel(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, kCornerRadius / 2);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(10, 6, 10, 6);
    headerRow->setSpacing(6);
    headerRow->addWidget(
        symbolLabel(QStringLiteral("list.bullet.indent"), QPalette::Highlight, captionFont(this), header));
    QFont title = captionFont(this);
    title.setWeight(QFont::DemiBold);
    headerRow->addWidget(secondaryLabel(QStringLiteral("Suggestions"), title, header));
    headerRow->addStretch(1);
    QFont small = captionFont(this);
    // The hint is reduced twice: from a panel font of 10 points, 0.85 and then 0.9 give 7.65.
    small.setPointSizeF(small.pointSizeF() * 0.9);
    headerRow->addWidget(secondaryLabel(kKeysHint, small, header));
    column->addWidget(header);
    column->addWidget(divider(this));

    m_list = new SuggestionListView(this);
    m_list->setFrameShape(QFrame::NoFrame);
    // Long items lose their middle, so the start and the end stay visible and no horizontal scroll
    // bar is needed.
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    applyListStyle();
    connect(m_list, &SuggestionListView::itemChosen, this, &SuggestionsPanel::itemChosen);
    column->addWidget(m_list);
}

void SuggestionsPanel::setSuggestions(const QStringList& items, std::optional<int> selected,
                                      const QFont& editorFont) {
    if (m_list->font() != editorFont)
        m_list->setFont(editorFont);
    // The items go in before the selection, because the index refers to the new list.
    m_list->setItems(items);
    m_list->setSelectedIndex(selected);
    // The index is read back from the list, so nothing is scrolled to when the list ends up with
    // no selection.
    if (const std::optional<int> index = m_list->selectedIndex())
        m_list->scrollToItem(m_list->item(*index), QAbstractItemView::PositionAtCenter);
    fitListHeight();
}

void SuggestionsPanel::fitListHeight() {
    const int rows = m_list->count();
    // The first row's height stands for all of them. An empty list has no row to measure and
    // counts as zero. Five rows of 30 pixels without a frame ask for 150, and beyond
    // kMaxListHeight the list scrolls instead of growing.
    const int rowHeight = rows > 0 ? m_list->sizeHintForRow(0) : 0;
    m_list->setFixedHeight(std::min(kMaxListHeight, rows * rowHeight + 2 * m_list->frameWidth()));
    adjustSize();
}

void SuggestionsPanel::changeEvent(QEvent* event) {
    DropDownPanel::changeEvent(event);
    // The colours are written into the style sheet as values, so a new palette needs a new sheet.
    // It is set on the list, not on the panel.
    if (event->type() == QEvent::PaletteChange)
        applyListStyle();
}

void SuggestionsPanel::applyListStyle() {
    const QPalette colours = palette();
    const QColor selection = selectionColour(colours);
    // The first arg() call fills %1 and %2 together, and each later one fills the lowest number
    // left, so red, green, blue and alpha must follow in this order.
    m_list->setStyleSheet(
        QStringLiteral("QListView { background: transparent; }"
                       "QListView::item { padding: 6px 10px; border-bottom: 1px solid %1; color: %2; }"
                       "QListView::item:selected { background: rgba(%3, %4, %5, %6); color: %2; }")
            .arg(colours.color(QPalette::Midlight).name(), colours.color(QPalette::Text).name())
            .arg(selection.red())
            .arg(selection.green())
            .arg(selection.blue())
            .arg(selection.alphaF()));
}

#include "HistoryAndSuggestions.moc"
