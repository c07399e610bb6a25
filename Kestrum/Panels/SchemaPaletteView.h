#pragma once

#include "Kestrum/Editing/SchemaTree.h"
#include "Kestrum/Model/ColorSchemeStore.h"
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/TMTheme.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QMimeData;
class QStackedLayout;
class QTreeWidget;
class QTreeWidgetItem;
class WindowModel;

// An outline of schema nodes, one row per node labelled with its segment and identified by its
// jq path. A click or "Insert Path" picks the path, "Copy Path" puts it on the clipboard, and a
// row drags its path out as text. Nodes stay expanded across new trees as long as their path
// is still there; nothing expands by itself.
class SchemaTreeView : public QWidget {
public:
    explicit SchemaTreeView(QWidget* parent = nullptr);

    const QList<SchemaNode>& nodes() const { return m_nodes; }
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

    QTreeWidget* tree() const { return m_tree; }
    QLabel* emptyLabel() const { return m_emptyLabel; }
    QTreeWidgetItem* itemForPath(const QString& jqPath) const;

private:
    void applyColors();

    QList<SchemaNode> m_nodes;
    std::function<void(const QString&)> m_onPick;
    std::optional<TMTheme> m_theme;
    QStackedLayout* m_stack;
    QWidget* m_emptyPage;
    QLabel* m_emptyLabel;
    QTreeWidget* m_tree;
};

// The content of the "Schema Tree" palette: the schema tree of the key document window's input
// paths, or "No document" while no document window has been key. Picking a path sends
// "insertPathAtCursor" with it to the windows. Drawn as active even while another window is.
class SchemaPaletteView : public QWidget {
public:
    explicit SchemaPaletteView(KeyWindowTracker& tracker = KeyWindowTracker::shared(),
                               ColorSchemeStore& schemeStore = ColorSchemeStore::shared(),
                               QWidget* parent = nullptr);

    // Sends "insertPathAtCursor" with the path.
    static void postInsertPath(const QString& jqPath);

    SchemaTreeView* treeView() const { return m_treeView; }
    QWidget* noDocumentPage() const { return m_noDocument; }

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
};
