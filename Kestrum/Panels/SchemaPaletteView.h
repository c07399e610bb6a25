#pragma once

#include "Kestrum/Model/ColorSchemeStore.h"
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Panels/SchemaTreeView.h"

#include <QPointer>
#include <QWidget>

class QStackedLayout;
class WindowModel;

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
