#pragma once

#include <QListWidget>

#include <optional>

// The completion list that a document window shows under its filter field. It never takes the
// keyboard focus: the field keeps editing while the list is open and moves its selection.
class SuggestionListView : public QListWidget {
    Q_OBJECT

public:
    explicit SuggestionListView(QWidget* parent = nullptr);

    QStringList items() const;
    // Replaces the items; nothing is selected afterwards.
    void setItems(const QStringList& items);
    std::optional<int> selectedIndex() const;
    // Selects and reveals an item; none (or an index outside the list) clears the selection.
    void setSelectedIndex(std::optional<int> index);

signals:
    // The user clicked an item.
    void itemChosen(const QString& item);
};
