#include "Kestrum/Panels/SchemaPaletteView.h"

#include "Kestrum/Model/AppCommands.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/KeyModelBinding.h"
#include "Kestrum/Panels/PanelStyle.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QSet>
#include <QShowEvent>
#include <QStackedLayout>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// The palette's colours with the inactive group made equal to the active one, so a panel that
// never becomes key does not look greyed out.
QPalette drawnAsActive(QPalette palette) {
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto colorRole = static_cast<QPalette::ColorRole>(role);
        palette.setColor(QPalette::Inactive, colorRole, palette.color(QPalette::Active, colorRole));
    }
    return palette;
}

QWidget* makeNoDocumentPage(QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(6);
    layout->addStretch(1);

    auto* symbol = new QLabel(page);
    const int extent = page->style()->pixelMetric(QStyle::PM_LargeIconSize);
    symbol->setPixmap(page->style()->standardIcon(QStyle::SP_FileDialogListView).pixmap(extent, extent));
    symbol->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbol);

    auto* title = new QLabel(QStringLiteral("No document"), page);
    title->setObjectName(QStringLiteral("noDocumentLabel"));
    title->setAlignment(Qt::AlignCenter);
    PanelStyle::setTextTone(title, PanelStyle::Tone::secondary);
    layout->addWidget(title);

    auto* hint = new QLabel(QStringLiteral("Focus a Kestrum window to see its structure."), page);
    hint->setObjectName(QStringLiteral("noDocumentHint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    hint->setFont(PanelStyle::captionFont());
    PanelStyle::setTextTone(hint, PanelStyle::Tone::secondary);
    layout->addWidget(hint);

    layout->addStretch(1);
    return page;
}

} // namespace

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

namespace {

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

} // namespace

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
            if (!node.children.isEmpty() && jqPath.startsWith(node.jqPath))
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
    return SchemaTreeView::pathMimeData(indexes.first().data(PathRole).toString());
}

SchemaTreeView::SchemaTreeView(QWidget* parent) : QWidget(parent) {
    m_stack = new QStackedLayout(this);

    m_emptyPage = new QWidget(this);
    auto* emptyLayout = new QVBoxLayout(m_emptyPage);
    emptyLayout->setContentsMargins(12, 24, 12, 0);
    m_emptyLabel =
        new QLabel(QStringLiteral("No schema — input pane is empty or in huge-file mode."), m_emptyPage);
    m_emptyLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_emptyLabel->setWordWrap(true);
    m_emptyLabel->setFont(PanelStyle::captionFont());
    emptyLayout->addWidget(m_emptyLabel);
    emptyLayout->addStretch(1);
    m_stack->addWidget(m_emptyPage);

    m_model = new SchemaTreeModel(this);
    m_tree = new QTreeView(this);
    m_tree->setModel(m_model);
    m_tree->setHeaderHidden(true);
    m_tree->setUniformRowHeights(true);
    m_tree->setSelectionMode(QAbstractItemView::NoSelection);
    m_tree->setFocusPolicy(Qt::NoFocus);
    m_tree->setDragEnabled(true);
    m_tree->setDragDropMode(QAbstractItemView::DragOnly);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tree->setMouseTracking(true);
    m_tree->viewport()->setCursor(Qt::PointingHandCursor);
    m_stack->addWidget(m_tree);

    connect(m_tree, &QTreeView::clicked, this,
            [this](const QModelIndex& index) { pick(index.data(SchemaTreeModel::PathRole).toString()); });
    connect(m_tree, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        m_expanded.insert(index.data(SchemaTreeModel::PathRole).toString());
    });
    connect(m_tree, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        m_expanded.remove(index.data(SchemaTreeModel::PathRole).toString());
    });
    connect(m_tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        const QModelIndex index = m_tree->indexAt(position);
        if (!index.isValid())
            return;
        QMenu* menu = contextMenu(index.data(SchemaTreeModel::PathRole).toString(), this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_tree->viewport()->mapToGlobal(position));
    });

    setLabelFont(AppSettings::shared().editorFont());
    setNodes({});
}

void SchemaTreeView::setNodes(const QList<SchemaNode>& nodes) {
    // The reset forgets what was expanded; the nodes whose paths are still there open again.
    const QSet<QString> wanted = std::exchange(m_expanded, {});
    m_model->setNodes(nodes);
    if (!wanted.isEmpty())
        restoreExpanded(wanted);
    m_stack->setCurrentWidget(nodes.isEmpty() ? m_emptyPage : static_cast<QWidget*>(m_tree));
}

// Makes rows only on the way to the nodes to open, so a long top level is not made for them.
void SchemaTreeView::restoreExpanded(const QSet<QString>& wanted) {
    walkSchemaNodes(
        m_model->nodes(),
        [&](int row, const SchemaNode& node, const QModelIndex& parent) -> std::optional<QModelIndex> {
            if (node.children.isEmpty())
                return QModelIndex();
            const bool open = wanted.contains(node.jqPath);
            const bool leadsToOpen = std::any_of(wanted.begin(), wanted.end(), [&](const QString& path) {
                return path.size() > node.jqPath.size() && path.startsWith(node.jqPath);
            });
            if (!open && !leadsToOpen)
                return QModelIndex();
            const QModelIndex index = m_model->madeIndex(row, parent);
            if (open) {
                m_model->fetchMore(index);
                m_tree->expand(index);
            }
            return leadsToOpen ? index : QModelIndex();
        });
}

void SchemaTreeView::setTheme(const std::optional<TMTheme>& theme) {
    m_theme = theme;
    applyColors();
}

void SchemaTreeView::setLabelFont(const QFont& font) {
    m_tree->setFont(font);
}

void SchemaTreeView::applyColors() {
    QPalette treePalette = drawnAsActive(QApplication::palette(m_tree));
    QColor emptyColor = PanelStyle::secondaryColor(m_emptyLabel->palette());
    if (m_theme) {
        treePalette.setColor(QPalette::Text, m_theme->foreground);
        treePalette.setColor(QPalette::Base, Qt::transparent);
        emptyColor = m_theme->foreground;
        emptyColor.setAlphaF(0.6);
    }
    m_tree->setPalette(treePalette);
    m_tree->viewport()->setAutoFillBackground(!m_theme);
    PanelStyle::setTextColor(m_emptyLabel, emptyColor);
}

QMimeData* SchemaTreeView::pathMimeData(const QString& jqPath) {
    auto* data = new QMimeData;
    data->setText(jqPath);
    return data;
}

void SchemaTreeView::copyPath(const QString& jqPath) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(jqPath);
}

QMenu* SchemaTreeView::contextMenu(const QString& jqPath, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->addAction(QStringLiteral("Insert Path"), this, [this, jqPath] { pick(jqPath); });
    menu->addAction(QStringLiteral("Copy Path"), this, [jqPath] { copyPath(jqPath); });
    return menu;
}

void SchemaTreeView::pick(const QString& jqPath) {
    if (m_onPick)
        m_onPick(jqPath);
}

QModelIndex SchemaTreeView::indexForPath(const QString& jqPath) const {
    return m_model->indexForPath(jqPath);
}

SchemaPaletteView::SchemaPaletteView(KeyWindowTracker& tracker, ColorSchemeStore& schemeStore,
                                     QWidget* parent)
    : QWidget(parent), m_schemeStore(schemeStore) {
    setMinimumWidth(180);
    m_stack = new QStackedLayout(this);
    m_noDocument = makeNoDocumentPage(this);
    m_stack->addWidget(m_noDocument);
    m_treeView = new SchemaTreeView(this);
    m_treeView->setOnPick(&SchemaPaletteView::postInsertPath);
    m_stack->addWidget(m_treeView);

    connect(&m_schemeStore, &ColorSchemeStore::generationChanged, this, [this] { restyle(); });
    connect(&m_schemeStore, &ColorSchemeStore::themeChanged, this, [this] { restyle(); });
    AppSettings& settings = AppSettings::shared();
    const auto refont = [this] { m_treeView->setLabelFont(AppSettings::shared().editorFont()); };
    connect(&settings, &AppSettings::fontNameChanged, this, refont);
    connect(&settings, &AppSettings::fontSizeChanged, this, refont);

    restyle();
    new KeyModelBinding(
        tracker, QStringLiteral("Schema Tree"), {}, [this](WindowModel* model) { rebind(model); }, this);
}

void SchemaPaletteView::postInsertPath(const QString& jqPath) {
    emit AppCommands::shared().insertPathAtCursor(jqPath);
}

void SchemaPaletteView::rebind(WindowModel* model) {
    disconnect(m_pathIndexConnection);
    m_model = model;
    if (model) {
        // Every check that lands changes the index; a hidden palette waits until it is shown.
        m_pathIndexConnection = connect(model, &WindowModel::pathIndexChanged, this, [this] {
            if (isVisible())
                rebuild();
            else
                m_stale = true;
        });
    }
    rebuild();
}

void SchemaPaletteView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_stale)
        rebuild();
}

void SchemaPaletteView::rebuild() {
    m_stale = false;
    if (!m_model) {
        m_stack->setCurrentWidget(m_noDocument);
        return;
    }
    m_treeView->setNodes(buildSchemaTree(m_model->pathIndex()));
    m_stack->setCurrentWidget(m_treeView);
}

void SchemaPaletteView::restyle() {
    const std::optional<TMTheme>& theme = m_schemeStore.theme();
    QPalette palette = drawnAsActive(QApplication::palette(this));
    if (theme)
        palette.setColor(QPalette::Window, theme->background);
    setPalette(palette);
    setAutoFillBackground(theme.has_value());
    m_treeView->setTheme(theme);
}
