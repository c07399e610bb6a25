#pragma once

#include <QList>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

class QAction;
class QActionGroup;
class QToolBar;
class QWidget;
class SettingsRoot;

// The tabs of the Settings window, in the order of its toolbar.
enum class SettingsTab { general, editing, themes };

QList<SettingsTab> allSettingsTabs();
// The tab of a raw value ("general", "editing", "themes"); none for any other text.
std::optional<SettingsTab> settingsTabFromRaw(const QString& raw);
// The raw value, which is also the tab's toolbar item identifier.
QString rawValue(SettingsTab tab);
QString settingsTabLabel(SettingsTab tab);
// The system symbol of the tab's toolbar item.
QString settingsTabSymbol(SettingsTab tab);
// The height of the tab's content; every tab is kSettingsContentWidth wide.
int settingsContentHeight(SettingsTab tab);
inline constexpr int kSettingsContentWidth = 720;

// The tab the Settings window shows. Main thread only.
class SettingsSelection : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    SettingsTab tab() const { return m_tab; }
    // Notifies only when the tab changes.
    void setTab(SettingsTab tab);

signals:
    void tabChanged();

private:
    SettingsTab m_tab = SettingsTab::general;
};

// The application's one Settings window: a toolbar of three tabs over the selected tab's
// view. The window is sized to what each tab needs, keeping its top edge, never taller than
// the screen, and not resizable by the user. Closing it only hides it, so the next showing
// finds the tab and the place it had. Main thread only.
class SettingsWindowController : public QObject {
    Q_OBJECT

public:
    explicit SettingsWindowController(QObject* parent = nullptr);
    ~SettingsWindowController() override;

    QWidget* window() const { return m_window; }
    QToolBar* toolbar() const { return m_toolbar; }
    SettingsRoot* root() const { return m_root; }
    SettingsSelection& selection() { return m_selection; }
    // The toolbar item of `tab`.
    QAction* toolbarItem(SettingsTab tab) const;

    // Shows the window and brings it to the front.
    void showWindow();

    // The identifiers of the toolbar's items, in order.
    static QStringList settingsToolbarIdentifiers();
    // A new toolbar item for one of the identifiers, or nothing for any other.
    QAction* makeToolbarItem(const QString& identifier);
    // The toolbar items' action: the tab of `identifier`, General for an unknown one.
    void selectTab(const QString& identifier);
    // Marks the tab's toolbar item, shows its view and sizes the window for it; the size is
    // applied again when the tab was already selected.
    void selectSettingsTab(SettingsTab tab);
    void resizeSettingsWindow(SettingsTab tab);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyToolbarIcons();
    // The content height of `tab`'s view as shown now.
    int contentHeight(SettingsTab tab) const;
    // Centres the window on its screen's available area, its decorations inside it.
    void centreOnScreen();
    // The title bar and borders the desktop draws around the window, as best known now.
    QMargins decorations() const;

    SettingsSelection m_selection;
    QPointer<QWidget> m_window;
    QToolBar* m_toolbar = nullptr;
    QActionGroup* m_toolbarGroup = nullptr;
    SettingsRoot* m_root = nullptr;
    bool m_shown = false;
    // The frame's extra height the last resize counted.
    int m_decoration = -1;
    // The first showing is centred again once the desktop has framed the window.
    bool m_centreWithFrame = false;
};
