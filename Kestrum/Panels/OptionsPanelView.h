#pragma once

#include "Kestrum/Model/KeyWindowTracker.h"

#include <QWidget>

#include <functional>

class KeyModelBinding;
class OptionsPopover;
class QScrollArea;
class QStackedLayout;
class WindowModel;

// The content of the "jq Options" palette: the options form of the key document window (or
// "No document"), titled after that window's document. Option changes made while the form
// shows reach the windows as the command "optionsChangedInPanel".
class OptionsPanelView : public QWidget {
public:
    explicit OptionsPanelView(std::function<void(const QString&)> updateTitle,
                              KeyWindowTracker& tracker = KeyWindowTracker::shared(),
                              QWidget* parent = nullptr);

    QString title() const;
    // Posts "optionsChangedInPanel"; the form's change callback.
    static void postOptionsChanged();

    // The form of the key model, or null while there is none.
    OptionsPopover* form() const { return m_form; }
    QWidget* placeholder() const { return m_placeholder; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebind(WindowModel* model);

    QStackedLayout* m_stack;
    QScrollArea* m_scroll;
    QWidget* m_placeholder;
    OptionsPopover* m_form = nullptr;
    KeyModelBinding* m_binding;
};
