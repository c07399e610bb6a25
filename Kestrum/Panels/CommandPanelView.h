#pragma once

#include "Kestrum/Model/KeyWindowTracker.h"

#include <QWidget>

#include <functional>

class CommandPopover;
class KeyModelBinding;
class QStackedLayout;
class WindowModel;

// The content of the "jq Command" palette: the shell command of the key document window (or
// "No document"), titled after that window's document. A copy here changes only the button.
class CommandPanelView : public QWidget {
public:
    explicit CommandPanelView(std::function<void(const QString&)> updateTitle,
                              KeyWindowTracker& tracker = KeyWindowTracker::shared(),
                              QWidget* parent = nullptr);

    QString title() const;

    CommandPopover* command() const { return m_command; }
    QWidget* placeholder() const { return m_placeholder; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebind(WindowModel* model);

    QStackedLayout* m_stack;
    CommandPopover* m_command;
    QWidget* m_placeholder;
    KeyModelBinding* m_binding;
};
