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
#include <QStackedLayout>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int kPathRole = Qt::UserRole;

// The outline itself: rows drag their path out as plain text.
class PathTreeWidget : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;

protected:
    QStringList mimeTypes() const override { return {QStringLiteral("text/plain")}; }
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override {
        if (items.isEmpty())
            return nullptr;
        return SchemaTreeView::pathMimeData(items.first()->data(0, kPathRole).toString());
    }
};

void addNodes(const QList<SchemaNode>& nodes, QTreeWidgetItem* parent, QTreeWidget* tree,
              const QSet<QString>& expanded) {
    for (const SchemaNode& node : nodes) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
        item->setText(0, node.segment);
        item->setData(0, kPathRole, node.jqPath);
        item->setToolTip(0, node.jqPath);
        if (const auto children = node.outlineChildren()) {
            addNodes(*children, item, tree, expanded);
            if (expanded.contains(node.jqPath))
                item->setExpanded(true);
        }
    }
}

void collectExpanded(const QTreeWidgetItem* item, QSet<QString>& expanded) {
    for (int i = 0; i < item->childCount(); ++i) {
        const QTreeWidgetItem* child = item->child(i);
        if (child->isExpanded())
            expanded.insert(child->data(0, kPathRole).toString());
        collectExpanded(child, expanded);
    }
}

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
    PanelStyle::setTextColor(title, PanelStyle::secondaryColor(title->palette()));
    layout->addWidget(title);

    auto* hint = new QLabel(QStringLiteral("Focus a Kestrum window to see its structure."), page);
    hint->setObjectName(QStringLiteral("noDocumentHint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    hint->setFont(PanelStyle::captionFont());
    QColor tertiary = PanelStyle::secondaryColor(hint->palette());
    tertiary.setAlphaF(tertiary.alphaF() * 0.7);
    PanelStyle::setTextColor(hint, tertiary);
    layout->addWidget(hint);

    layout->addStretch(1);
    return page;
}

} // namespace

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

    m_tree = new PathTreeWidget(this);
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    m_tree->setSelectionMode(QAbstractItemView::NoSelection);
    m_tree->setFocusPolicy(Qt::NoFocus);
    m_tree->setDragEnabled(true);
    m_tree->setDragDropMode(QAbstractItemView::DragOnly);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tree->setMouseTracking(true);
    m_tree->viewport()->setCursor(Qt::PointingHandCursor);
    m_stack->addWidget(m_tree);

    connect(m_tree, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { pick(item->data(0, kPathRole).toString()); });
    connect(m_tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        QTreeWidgetItem* item = m_tree->itemAt(position);
        if (!item)
            return;
        QMenu* menu = contextMenu(item->data(0, kPathRole).toString(), this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_tree->viewport()->mapToGlobal(position));
    });

    setLabelFont(AppSettings::shared().editorFont());
    setNodes({});
}

void SchemaTreeView::setNodes(const QList<SchemaNode>& nodes) {
    QSet<QString> expanded;
    collectExpanded(m_tree->invisibleRootItem(), expanded);
    m_nodes = nodes;
    m_tree->clear();
    addNodes(m_nodes, nullptr, m_tree, expanded);
    m_stack->setCurrentWidget(m_nodes.isEmpty() ? m_emptyPage : static_cast<QWidget*>(m_tree));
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

QTreeWidgetItem* SchemaTreeView::itemForPath(const QString& jqPath) const {
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        if ((*it)->data(0, kPathRole).toString() == jqPath)
            return *it;
    }
    return nullptr;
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
    if (model)
        m_pathIndexConnection = connect(model, &WindowModel::pathIndexChanged, this, [this] { rebuild(); });
    rebuild();
}

void SchemaPaletteView::rebuild() {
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
