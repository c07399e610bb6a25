/*
 * Shows one settings view at a time inside a scroll area of fixed width. The constructor builds
 * the view of the tab already selected; after that each tabChanged from the selection replaces it,
 * and the scroll area owns whichever view it holds. The typed accessors look at that current view,
 * so a pointer they return lasts only until the next tab change.
 */
#include "Kestrum/App/SettingsRoot.h"

#include "Freshet/UpdateChecker.h"
#include "Kestrum/App/EditingSettingsView.h"
#include "Kestrum/App/GeneralSettingsView.h"
#include "Kestrum/App/SettingsWindowController.h"
#include "Kestrum/App/ThemesSettingsView.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/ColorSchemeStore.h"
#include "Kestrum/Model/ThemeLibrary.h"

#include <QApplication>
#include <QScrollArea>
#include <QVBoxLayout>

SettingsRoot::SettingsRoot(SettingsSelection& selection, QWidget* parent)
    : QWidget(parent), m_selection(selection), m_scroll(new QScrollArea(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The view follows the viewport's size, so one with a smaller size hint still fills the
    // window's height.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFixedWidth(kSettingsContentWidth);
    layout->addWidget(m_scroll, 0, Qt::AlignHCenter);
    connect(&m_selection, &SettingsSelection::tabChanged, this, &SettingsRoot::showSelectedTab);
    showSelectedTab();
}

QWidget* SettingsRoot::currentView() const {
    return m_scroll->widget();
}

// Null unless General is the tab shown, since the cast goes by the current view's class.
GeneralSettingsView* SettingsRoot::generalView() const {
    return qobject_cast<GeneralSettingsView*>(currentView());
}

EditingSettingsView* SettingsRoot::editingView() const {
    return qobject_cast<EditingSettingsView*>(currentView());
}

ThemesSettingsView* SettingsRoot::themesView() const {
    return qobject_cast<ThemesSettingsView*>(currentView());
}

void SettingsRoot::showSelectedTab() {
    // A field being edited in the view that goes commits what it holds.
    if (QWidget* old = currentView()) {
        // Must come before setWidget, while the old view still exists to handle losing the focus.
        // Focus outside that view is left alone.
        QWidget* focus = QApplication::focusWidget();
        if (focus && old->isAncestorOf(focus))
            focus->clearFocus();
    }
    QWidget* view = nullptr;
    switch (m_selection.tab()) {
    case SettingsTab::general:
        view = new GeneralSettingsView(AppSettings::shared(), UpdateChecker::shared());
        break;
    case SettingsTab::editing:
        view = new EditingSettingsView(AppSettings::shared());
        break;
    case SettingsTab::themes:
        view = new ThemesSettingsView(ThemeLibrary::shared(), ColorSchemeStore::shared());
        break;
    }
    // The scroll area deletes the view it held.
    m_scroll->setWidget(view);
}
