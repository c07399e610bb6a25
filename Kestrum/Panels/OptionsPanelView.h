#pragma once

#include "Kestrum/Panels/KeyModelPanel.h"

class OptionsPopover;
class QScrollArea;

// The content of the "jq Options" palette: the options form of the key document window (or
// "No document"), titled after that window's document. Option changes made while the form
// shows reach the windows as the command optionsChangedInPanel.
class OptionsPanelView : public KeyModelPanel {
    Q_OBJECT
public:
    explicit OptionsPanelView(std::function<void(const QString&)> updateTitle,
                              KeyWindowTracker& tracker = KeyWindowTracker::shared(),
                              QWidget* parent = nullptr);

    // Emits optionsChangedInPanel; the form's change callback.
    static void postOptionsChanged();

    // The form of the key model, or null while there is none.
    OptionsPopover* form() const { return m_form; }

private:
    void rebind(WindowModel* model);

    QScrollArea* m_scroll;
    OptionsPopover* m_form = nullptr;
};
