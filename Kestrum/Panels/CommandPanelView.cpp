#include "Kestrum/Panels/CommandPanelView.h"

#include "Kestrum/Panels/CommandPopover.h"

CommandPanelView::CommandPanelView(std::function<void(const QString&)> updateTitle, KeyWindowTracker& tracker,
                                   QWidget* parent)
    : KeyModelPanel(QStringLiteral("jq Command"), std::move(updateTitle), tracker, parent) {
    m_command = new CommandPopover(nullptr, {}, this);
    // One command view serves every key window in turn, so a "Copied" in progress stays.
    follow(m_command, [this](WindowModel* model) { m_command->setModel(model); });
}
