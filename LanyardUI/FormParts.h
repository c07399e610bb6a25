#pragma once

#include <QFrame>
#include <QIcon>
#include <QString>
#include <QStyledItemDelegate>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QListWidget;
class QVBoxLayout;

namespace LanyardUI {

// Every labelled row of the fetch and credential forms uses this label column.
inline constexpr int kLabelWidth = 128;

// Icons by the symbol names of the design ("plus", "minus.circle"). The application installs
// its symbol table here; without one, buttons show their text fallback.
using SymbolProvider = std::function<QIcon(const QString& symbolName)>;
void setSymbolProvider(SymbolProvider provider);
QIcon symbol(const QString& symbolName);

// A thin sunken line between the parts of a window.
QFrame* makeDivider(Qt::Orientation orientation, QWidget* parent);

// A sidebar list of stored things: frameless, one row selected at a time, each row drawn by
// TwoLineRowDelegate.
QListWidget* makeSidebarList(QWidget* parent);

// One row of a sidebar list, found again by the id of the thing it shows.
struct SidebarRow {
    QUuid id;
    QString title;
    QString detail;
    QString toolTip;
};

// Brings the list in line with `rows`, reusing the items it has so the view keeps its scroll
// position, and makes the row of `selection` current, or none when no row has that id. The
// list's currentItemChanged fires on the way: its handler should ignore what this sets.
void syncSidebarRows(QListWidget* list, const QList<SidebarRow>& rows, const std::optional<QUuid>& selection);

} // namespace LanyardUI

// One form row: a label in a column of fixed width, 10 points of space, then the content,
// which takes the rest of the row. A long label never widens the column.
class LabeledField : public QWidget {
    Q_OBJECT

public:
    LabeledField(const QString& label, int labelWidth, QWidget* content, QWidget* parent = nullptr);
    QLabel* label() const { return m_label; }
    QWidget* content() const { return m_content; }

private:
    QLabel* m_label;
    QWidget* m_content;
};

// A titled section of a form: the title line (absent when the title is none or empty), then
// a rounded, bordered card stacking the rows 10 points apart inside a 14-point margin.
class FormCard : public QWidget {
    Q_OBJECT

public:
    explicit FormCard(const std::optional<QString>& title = std::nullopt, QWidget* parent = nullptr);
    // Appends a row to the card.
    void addRow(QWidget* row);
    QLabel* titleLabel() const { return m_title; }
    QFrame* card() const { return m_card; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyCardStyle();

    QLabel* m_title = nullptr;
    QFrame* m_card;
    QVBoxLayout* m_rows;
};

// Draws a sidebar row whose text is "title\ndetail": the title on one line, the detail below it
// in a smaller, dimmed font; each elided when it does not fit.
class TwoLineRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A label whose text is always shown literally: server text must never be read as markup.
QLabel* makePlainLabel(const QString& text = {}, QWidget* parent = nullptr);
