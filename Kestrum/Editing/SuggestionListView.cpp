/*
 * Presents a list of strings whose selection is driven by row index from outside, while a mouse
 * click goes out as the item's text through itemChosen.
 */
#include "Kestrum/Editing/SuggestionListView.h"

SuggestionListView::SuggestionListView(QWidget* parent) : QListWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    viewport()->setFocusPolicy(Qt::NoFocus);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    connect(this, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { emit itemChosen(item->text()); });
}

QStringList SuggestionListView::items() const {
    QStringList list;
    list.reserve(count());
    for (int row = 0; row < count(); ++row)
        list.append(item(row)->text());
    return list;
}

void SuggestionListView::setItems(const QStringList& items) {
    // The same list again keeps its existing rows and only drops the selection, avoiding a
    // rebuild.
    if (items == this->items()) {
        clearSelection();
        return;
    }
    clear();
    addItems(items);
}

std::optional<int> SuggestionListView::selectedIndex() const {
    // Reads the selection, not currentRow(), because clearSelection() leaves the current row set.
    const QList<QListWidgetItem*> selected = selectedItems();
    if (selected.isEmpty())
        return std::nullopt;
    return row(selected.first());
}

void SuggestionListView::setSelectedIndex(std::optional<int> index) {
    // With three items, 0 to 2 select; -1 and 3 clear.
    if (!index || *index < 0 || *index >= count()) {
        clearSelection();
        return;
    }
    setCurrentRow(*index, QItemSelectionModel::ClearAndSelect);
    scrollToItem(item(*index));
}
