#pragma once

#include "Kestrum/Language/SchemaTree.h"
#include "Kestrum/Model/TMTheme.h"
#include "Kestrum/Panels/SchemaTreeModel.h"

#include <QPalette>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QMimeData;
class QStackedLayout;
class QTreeView;

// An outline of schema nodes, one row per node labelled with its segment and identified by its
// jq path. A click or "Insert Path" picks the path, "Copy Path" puts it on the clipboard, and a
// row drags its path out as text. Nodes stay expanded across new trees as long as their path
// is still there; nothing expands by itself. Rows are made only as they are shown.
class SchemaTreeView : public QWidget {
    Q_OBJECT
public:
    explicit SchemaTreeView(QWidget* parent = nullptr);

    const QList<SchemaNode>& nodes() const { return m_model->nodes(); }
    void setNodes(const QList<SchemaNode>& nodes);
    // Called with a node's full jq path when the user picks it.
    void setOnPick(std::function<void(const QString&)> onPick) { m_onPick = std::move(onPick); }
    // The colour scheme in use (labels and the empty text), or none for the platform's colours.
    void setTheme(const std::optional<TMTheme>& theme);
    void setLabelFont(const QFont& font);

    // The path alone on the clipboard, replacing what was there.
    static void copyPath(const QString& jqPath);
    // The row's context menu: "Insert Path", "Copy Path".
    QMenu* contextMenu(const QString& jqPath, QWidget* parent);
    void pick(const QString& jqPath);
    // `palette` with the inactive group made equal to the active one, so that a panel that
    // never becomes key does not look greyed out.
    static QPalette drawnAsActive(QPalette palette);

    QTreeView* tree() const { return m_tree; }
    SchemaTreeModel* model() const { return m_model; }
    QLabel* emptyLabel() const { return m_emptyLabel; }
    // The row of the node with `jqPath` (made if it was not yet), or invalid if there is none.
    QModelIndex indexForPath(const QString& jqPath) const;

private:
    void applyColors();
    void restoreExpanded(const QSet<QString>& wanted);

    std::function<void(const QString&)> m_onPick;
    std::optional<TMTheme> m_theme;
    QStackedLayout* m_stack;
    QWidget* m_emptyPage;
    QLabel* m_emptyLabel;
    SchemaTreeModel* m_model;
    QTreeView* m_tree;
    // The paths of the expanded nodes, kept by path so they survive a new tree.
    QSet<QString> m_expanded;
};
