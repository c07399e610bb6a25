#pragma once

#include <QWidget>

class EditingSettingsView;
class GeneralSettingsView;
class QScrollArea;
class SettingsSelection;
class ThemesSettingsView;

// The Settings window's content: the view of the selected tab, 720 wide, scrolling when the
// window is lower than the tab. A tab's view is made anew each time the tab becomes the
// selected one, so its view state (the probed jq version, the highlighted scheme) starts
// afresh. Main thread only.
class SettingsRoot : public QWidget {
    Q_OBJECT

public:
    explicit SettingsRoot(SettingsSelection& selection, QWidget* parent = nullptr);

    QWidget* currentView() const;
    GeneralSettingsView* generalView() const;
    EditingSettingsView* editingView() const;
    ThemesSettingsView* themesView() const;

private:
    void showSelectedTab();

    SettingsSelection& m_selection;
    QScrollArea* m_scroll;
};
