/*
 * Wraps a lazily filled tree model in a QTreeView and swaps in a message page when there are no
 * nodes. The view's expanded and collapsed signals keep a set of open paths; setNodes takes that
 * set, resets the model, and has restoreExpanded open the surviving paths, which fills the set
 * again through the same signals. Clicks and the "Insert Path" action both end in pick, which
 * calls the owner's handler.
 */
#include "Kestrum/Panels/SchemaTreeView.h"

#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Panels/PanelStyle.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QStackedLayout>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

// Copies each role of the active group over the inactive one; the disabled group stays as it was.
QPalette SchemaTreeView::drawnAsActive(QPalette palette) {
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto colorRole = static_cast<QPalette::ColorRole>(role);
        palette.setColor(QPalette::Inactive, colorRole, palette.color(QPalette::Active, colorRole));
    }
    return palette;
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
    // Lets the view measure one row and use that height for the rest, which matters when the top
    // level is long.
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
        // Each request makes a new menu parented to this view, so without this they would pile up
        // until the view goes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_tree->viewport()->mapToGlobal(position));
    });

    setLabelFont(AppSettings::shared().editorFont());
    // Puts the empty page in front until the first nodes arrive.
    setNodes({});
}

void SchemaTreeView::setNodes(const QList<SchemaNode>& nodes) {
    // The reset forgets what was expanded; the nodes whose paths are still there open again.
    const QSet<QString> wanted = std::exchange(m_expanded, {});
    m_model->setNodes(nodes);
    if (!wanted.isEmpty())
        restoreExpanded(wanted);
    // The cast gives both arms of the conditional the same pointer type.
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
            // A closed node can still hold an open one further down. With only ".a.b" wanted, ".a"
            // is walked into but left closed, ".a.b" is opened, and ".ab" is skipped with its
            // whole subtree.
            const bool leadsToOpen = std::any_of(wanted.begin(), wanted.end(), [&](const QString& path) {
                return pathLiesBelow(path, node.jqPath);
            });
            if (!open && !leadsToOpen)
                return QModelIndex();
            const QModelIndex index = m_model->madeIndex(row, parent);
            if (open) {
                // A branch starts with no rows made, so the children are made before the node
                // opens.
                m_model->fetchMore(index);
                m_tree->expand(index);
            }
            // An invalid index keeps the walk out of a subtree with nothing more to open.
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
    // Built afresh from the application's palette each time, so colours of an earlier theme are
    // not carried into the platform look.
    QPalette treePalette = drawnAsActive(QApplication::palette(m_tree));
    QColor emptyColor = PanelStyle::secondaryColor(m_emptyLabel->palette());
    if (m_theme) {
        treePalette.setColor(QPalette::Text, m_theme->foreground);
        // Together with the unfilled viewport below, this lets the parent's background show
        // through the tree.
        treePalette.setColor(QPalette::Base, Qt::transparent);
        emptyColor = m_theme->foreground;
        emptyColor.setAlphaF(0.6);
    }
    m_tree->setPalette(treePalette);
    m_tree->viewport()->setAutoFillBackground(!m_theme);
    PanelStyle::setTextColor(m_emptyLabel, emptyColor);
}

void SchemaTreeView::copyPath(const QString& jqPath) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(jqPath);
}

// The actions hold their own copy of the path, so a new tree arriving while the menu is open does
// not affect them. The caller decides how the menu is shown and when it is deleted.
QMenu* SchemaTreeView::contextMenu(const QString& jqPath, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->addAction(QStringLiteral("Insert Path"), this, [this, jqPath] { pick(jqPath); });
    menu->addAction(QStringLiteral("Copy Path"), this, [jqPath] { copyPath(jqPath); });
    return menu;
}

// Does nothing until a handler has been set.
void SchemaTreeView::pick(const QString& jqPath) {
    if (m_onPick)
        m_onPick(jqPath);
}

QModelIndex SchemaTreeView::indexForPath(const QString& jqPath) const {
    return m_model->indexForPath(jqPath);
}
