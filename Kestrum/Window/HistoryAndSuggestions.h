#pragma once

#include <QFrame>
#include <QStringList>

#include <optional>

class QMenu;
class QPushButton;
class QVBoxLayout;
class SuggestionListView;

// A panel hanging below the filter field over the panes: rounded, shadowed, in the control
// background colour. It never takes the keyboard focus, so the field keeps editing while the
// user clicks in it.
class DropDownPanel : public QFrame {
    Q_OBJECT

public:
    explicit DropDownPanel(QWidget* parent = nullptr);

    static constexpr int kOffsetBelowField = 26;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The window's filter history, newest first: a row per entry (a click runs it, a context menu
// runs, copies or removes it) and a "Clear History" button.
class HistoryPanel : public DropDownPanel {
    Q_OBJECT

public:
    explicit HistoryPanel(QWidget* parent = nullptr);

    void setEntries(const QStringList& entries, std::optional<int> highlighted, const QFont& editorFont);
    const QStringList& entries() const { return m_entries; }
    std::optional<int> highlighted() const { return m_highlighted; }
    // The row of entry `index`, for clicks.
    QWidget* row(int index) const;
    // The context menu of entry `index`: "Run", "Copy", a divider, "Remove".
    QMenu* contextMenu(int index, QWidget* parent);
    QPushButton* clearButton() const { return m_clear; }

signals:
    void picked(const QString& entry);
    void copyRequested(const QString& entry);
    void removeRequested(const QString& entry);
    void clearRequested();

private:
    void rebuildRows();
    void showHighlight();

    QStringList m_entries;
    std::optional<int> m_highlighted;
    QFont m_font;
    QWidget* m_rows;
    QVBoxLayout* m_rowsLayout;
    QList<QWidget*> m_rowWidgets;
    QPushButton* m_clear;
};

// The completion items on offer: a header with the keys, then the items in a list at most
// 320 high, the selected one kept in the middle of the view.
class SuggestionsPanel : public DropDownPanel {
    Q_OBJECT

public:
    explicit SuggestionsPanel(QWidget* parent = nullptr);

    void setSuggestions(const QStringList& items, std::optional<int> selected, const QFont& editorFont);
    SuggestionListView* list() const { return m_list; }

    static constexpr int kMaxListHeight = 320;
    static const QString kKeysHint;

signals:
    // The user clicked an item.
    void itemChosen(const QString& item);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyListStyle();
    void fitListHeight();

    SuggestionListView* m_list;
};
