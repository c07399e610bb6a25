#pragma once

#include <QKeySequence>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QStringList>

class AppDelegate;
class QAction;
class QMainWindow;
class QMenu;

// The menu bar's commands: File, Edit, View, Tools and Help, with their shortcuts and enabling rules.
// One set of actions serves every document window's menu bar; the items follow the key
// document window (KeyWindowTracker) and act on it, or post a command that its window
// receives. Main thread only.
class MainMenu : public QObject {
    Q_OBJECT

public:
    explicit MainMenu(AppDelegate& delegate, QObject* parent = nullptr);
    ~MainMenu() override;

    // Gives `window` a menu bar holding the shared menus.
    void installMenuBar(QMainWindow& window) const;

    const QList<QMenu*>& menus() const { return m_menus; }
    QMenu* openRecentMenu() const { return m_openRecent; }
    // The item titled `title` in any menu (for tests and the menus' own wiring).
    QAction* action(const QString& title) const;
    // Every item of the menus and their submenus, separators included, in menu order.
    QList<QAction*> allItems() const;

    // The open panel's file types, in the order it offers them.
    static QStringList openPanelNameFilters();
    // Asks for a file and opens it as a document or project.
    void runOpenFilePanel();
    // Applies the enabling rules and check marks.
    void refresh();
    // Names the input replacement Undo would take back, as the Edit menu opens.
    void refreshUndoTitle();

private:
    QMenu* addMenu(const QString& title);
    QAction* addItem(QMenu* menu, const QString& title, const QKeySequence& shortcut = {});
    void buildFileMenu();
    void buildEditMenu();
    void buildViewMenu();
    void buildToolsMenu();
    void buildHelpMenu();
    void rebuildOpenRecentMenu();
    void watchKeyModel();

    AppDelegate& m_delegate;
    QList<QMenu*> m_menus;
    QMenu* m_openRecent = nullptr;
    QAction* m_saveProject = nullptr;
    QAction* m_saveProjectAs = nullptr;
    QAction* m_saveOutput = nullptr;
    QAction* m_undo = nullptr;
    QAction* m_redo = nullptr;
    QAction* m_formatJSON = nullptr;
    QAction* m_stop = nullptr;
    QAction* m_showDebugger = nullptr;
    QList<QMetaObject::Connection> m_keyModelConnections;
};
