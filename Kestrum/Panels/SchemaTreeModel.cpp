#include "Kestrum/Panels/SchemaTreeModel.h"

#include <QMimeData>

#include <algorithm>
#include <unordered_map>

// The rows made so far under one node (or the top level): how many of its children, and the
// branches of those children that a view has looked into. A model index points at the branch
// its row belongs to.
struct SchemaTreeModel::Branch {
    const QList<SchemaNode>* children;
    Branch* parent;
    int row;
    int made = 0;
    std::unordered_map<int, std::unique_ptr<Branch>> below;
};

SchemaTreeModel::SchemaTreeModel(QObject* parent)
    : QAbstractItemModel(parent), m_root(std::make_unique<Branch>(Branch{&m_nodes, nullptr, -1, 0, {}})) {}

namespace {

// Branches go as deep as a view looked, which can be as deep as the input: they are let go of
// from a list, each with its own branches taken out first, never by one destructor per level.
template <class Branch> void letGo(std::unique_ptr<Branch> root) {
    std::vector<std::unique_ptr<Branch>> pending;
    pending.push_back(std::move(root));
    while (!pending.empty()) {
        const std::unique_ptr<Branch> branch = std::move(pending.back());
        pending.pop_back();
        if (!branch)
            continue;
        for (auto& entry : branch->below)
            pending.push_back(std::move(entry.second));
    }
}

} // namespace

SchemaTreeModel::~SchemaTreeModel() {
    letGo(std::move(m_root));
}

void SchemaTreeModel::setNodes(const QList<SchemaNode>& nodes) {
    beginResetModel();
    letGo(std::move(m_root));
    m_nodes = nodes;
    m_root = std::make_unique<Branch>(Branch{&m_nodes, nullptr, -1, 0, {}});
    m_root->made = std::min<int>(int(m_nodes.size()), kTopLevelBatch);
    m_madeRows = m_root->made;
    endResetModel();
}

SchemaTreeModel::Branch* SchemaTreeModel::branchOf(const QModelIndex& index) const {
    if (!index.isValid())
        return m_root.get();
    auto* holder = static_cast<Branch*>(index.internalPointer());
    std::unique_ptr<Branch>& branch = holder->below[index.row()];
    if (!branch)
        branch = std::make_unique<Branch>(
            Branch{&holder->children->at(index.row()).children, holder, index.row(), 0, {}});
    return branch.get();
}

const SchemaNode* SchemaTreeModel::nodeOf(const QModelIndex& index) const {
    if (!index.isValid())
        return nullptr;
    return &static_cast<const Branch*>(index.internalPointer())->children->at(index.row());
}

QModelIndex SchemaTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column != 0 || row >= rowCount(parent))
        return {};
    return createIndex(row, 0, branchOf(parent));
}

QModelIndex SchemaTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid())
        return {};
    const auto* holder = static_cast<const Branch*>(child.internalPointer());
    if (!holder->parent)
        return {};
    return createIndex(holder->row, 0, holder->parent);
}

int SchemaTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0 || (parent.isValid() && nodeOf(parent)->children.isEmpty()))
        return 0;
    return branchOf(parent)->made;
}

int SchemaTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

bool SchemaTreeModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid())
        return !m_nodes.isEmpty();
    return parent.column() == 0 && !nodeOf(parent)->children.isEmpty();
}

bool SchemaTreeModel::canFetchMore(const QModelIndex& parent) const {
    if (!hasChildren(parent))
        return false;
    const Branch* branch = branchOf(parent);
    return branch->made < branch->children->size();
}

void SchemaTreeModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent))
        return;
    Branch* branch = branchOf(parent);
    const int left = int(branch->children->size()) - branch->made;
    // The top level can be as long as the index; a node's children are all shown once it opens.
    const int count = parent.isValid() ? left : std::min(left, kTopLevelBatch);
    beginInsertRows(parent, branch->made, branch->made + count - 1);
    branch->made += count;
    m_madeRows += count;
    endInsertRows();
}

QModelIndex SchemaTreeModel::madeIndex(int row, const QModelIndex& parent) {
    while (row >= rowCount(parent) && canFetchMore(parent))
        fetchMore(parent);
    return index(row, 0, parent);
}

QModelIndex SchemaTreeModel::indexForPath(const QString& jqPath) {
    QModelIndex found;
    walkSchemaNodes(
        std::as_const(m_nodes),
        [&](int row, const SchemaNode& node, const QModelIndex& parent) -> std::optional<QModelIndex> {
            if (node.jqPath == jqPath) {
                found = madeIndex(row, parent);
                return std::nullopt;
            }
            if (!node.children.isEmpty() && pathLiesBelow(jqPath, node.jqPath))
                return madeIndex(row, parent);
            return QModelIndex();
        });
    return found;
}

QVariant SchemaTreeModel::data(const QModelIndex& index, int role) const {
    const SchemaNode* node = nodeOf(index);
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return node->segment;
    case Qt::ToolTipRole:
    case PathRole:
        return node->jqPath;
    default:
        return {};
    }
}

Qt::ItemFlags SchemaTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList SchemaTreeModel::mimeTypes() const {
    return {QStringLiteral("text/plain")};
}

QMimeData* SchemaTreeModel::mimeData(const QModelIndexList& indexes) const {
    if (indexes.isEmpty())
        return nullptr;
    // Dragging a row carries its path as plain text.
    auto* data = new QMimeData;
    data->setText(indexes.first().data(PathRole).toString());
    return data;
}
