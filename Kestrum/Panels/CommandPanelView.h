#pragma once

#include "Kestrum/Panels/KeyModelPanel.h"

class CommandPopover;

// The content of the "jq Command" palette: the shell command of the key document window (or
// "No document"), titled after that window's document. A copy here changes only the button.
class CommandPanelView : public KeyModelPanel {
    Q_OBJECT
public:
    explicit CommandPanelView(std::function<void(const QString&)> updateTitle,
                              KeyWindowTracker& tracker = KeyWindowTracker::shared(),
                              QWidget* parent = nullptr);

    CommandPopover* command() const { return m_command; }

private:
    CommandPopover* m_command;
};
