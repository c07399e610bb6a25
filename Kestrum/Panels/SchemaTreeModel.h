#pragma once

#include "Kestrum/Language/SchemaTree.h"

#include <QAbstractItemModel>

#include <memory>
#include <optional>
#include <vector>

class QMimeData;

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

// Whether `path` goes on below the node at `ancestor` (".a[]" and ".a.b" do below ".a"; ".ab"
// does not).
inline bool pathLiesBelow(const QString& path, const QString& ancestor) {
    return path.size() > ancestor.size() && path.startsWith(ancestor) &&
           (path[ancestor.size()] == u'.' || path[ancestor.size()] == u'[');
}

// Walks the nodes depth first, keeping the levels on the way down in a list of its own: a tree
// is as deep as its input. For each node, `visit(row, node, parent)` gives the index of its made
// row to go down into, an invalid index to pass it by, or nothing to stop.
template <class Visit> void walkSchemaNodes(const QList<SchemaNode>& top, Visit visit) {
    struct Level {
        QModelIndex parent;
        const QList<SchemaNode>* nodes;
        int row = 0;
    };
    std::vector<Level> levels{{QModelIndex(), &top}};
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.row >= level.nodes->size()) {
            levels.pop_back();
            continue;
        }
        const int row = level.row++;
        const SchemaNode& node = level.nodes->at(row);
        const std::optional<QModelIndex> down = visit(row, node, level.parent);
        if (!down)
            return;
        if (down->isValid())
            levels.push_back({*down, &node.children});
    }
}
