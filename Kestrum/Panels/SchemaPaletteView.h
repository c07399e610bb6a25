#pragma once

#include "Kestrum/Language/SchemaTree.h"
#include "Kestrum/Model/ColorSchemeStore.h"
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/TMTheme.h"

#include <QAbstractItemModel>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QMenu;
class QMimeData;
class QStackedLayout;
class QTreeView;
class WindowModel;

// The schema tree as an item model whose rows come into being only when a view asks for them:
// the top level a batch at a time as it scrolls into view, a node's children when it is
// expanded. A new tree is then a reset of the top level, whatever the size of the index.
class SchemaTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    static constexpr int PathRole = Qt::UserRole;
    // How many top-level rows one fetch makes.
    static constexpr int kTopLevelBatch = 200;

    explicit SchemaTreeModel(QObject* parent = nullptr);
    ~SchemaTreeModel() override;

    const QList<SchemaNode>& nodes() const { return m_nodes; }
    void setNodes(const QList<SchemaNode>& nodes);
    // The index of the node with `jqPath`, making the rows on the way to it; invalid if none.
    QModelIndex indexForPath(const QString& jqPath);
    // The index of row `row` under `parent`, making the rows up to it first.
    QModelIndex madeIndex(int row, const QModelIndex& parent);
    // Rows made since the last new tree, at every level.
    qsizetype madeRowCount() const { return m_madeRows; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

private:
    struct Branch;
    Branch* branchOf(const QModelIndex& index) const;
    const SchemaNode* nodeOf(const QModelIndex& index) const;

    QList<SchemaNode> m_nodes;
    std::unique_ptr<Branch> m_root;
    qsizetype m_madeRows = 0;
};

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

    // What dragging a row carries: the path as plain text.
    static QMimeData* pathMimeData(const QString& jqPath);
    // The path alone on the clipboard, replacing what was there.
    static void copyPath(const QString& jqPath);
    // The row's context menu: "Insert Path", "Copy Path".
    QMenu* contextMenu(const QString& jqPath, QWidget* parent);
    void pick(const QString& jqPath);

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

// The content of the "Schema Tree" palette: the schema tree of the key document window's input
// paths, or "No document" while no document window has been key. Picking a path sends
// "insertPathAtCursor" with it to the windows. Drawn as active even while another window is.
// While hidden it only notes that the index changed, and takes the new tree when shown again.
class SchemaPaletteView : public QWidget {
    Q_OBJECT
public:
    explicit SchemaPaletteView(KeyWindowTracker& tracker = KeyWindowTracker::shared(),
                               ColorSchemeStore& schemeStore = ColorSchemeStore::shared(),
                               QWidget* parent = nullptr);

    // Sends "insertPathAtCursor" with the path.
    static void postInsertPath(const QString& jqPath);

    SchemaTreeView* treeView() const { return m_treeView; }
    QWidget* noDocumentPage() const { return m_noDocument; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebind(WindowModel* model);
    void rebuild();
    void restyle();

    ColorSchemeStore& m_schemeStore;
    QStackedLayout* m_stack;
    QWidget* m_noDocument;
    SchemaTreeView* m_treeView;
    QPointer<WindowModel> m_model;
    QMetaObject::Connection m_pathIndexConnection;
    bool m_stale = false;
};
