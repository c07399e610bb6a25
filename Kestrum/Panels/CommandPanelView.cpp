#include "Kestrum/Panels/CommandPanelView.h"

#include "Kestrum/Panels/CommandPopover.h"
#include "Kestrum/Panels/KeyModelBinding.h"
#include "Kestrum/Panels/PanelStyle.h"

#include <QStackedLayout>

CommandPanelView::CommandPanelView(std::function<void(const QString&)> updateTitle, KeyWindowTracker& tracker,
                                   QWidget* parent)
    : QWidget(parent) {
    m_stack = new QStackedLayout(this);
    m_command = new CommandPopover(nullptr, {}, this);
    m_stack->addWidget(m_command);
    m_placeholder = PanelStyle::noDocumentPlaceholder(this);
    m_stack->addWidget(m_placeholder);
    m_binding = new KeyModelBinding(
        tracker, QStringLiteral("jq Command"), std::move(updateTitle),
        [this](WindowModel* model) { rebind(model); }, this);
}

QString CommandPanelView::title() const {
    return m_binding->title();
}

void CommandPanelView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_binding->shown();
}

// One command view serves every key window in turn, so a "Copied" in progress stays.
void CommandPanelView::rebind(WindowModel* model) {
    m_command->setModel(model);
    m_stack->setCurrentWidget(model ? static_cast<QWidget*>(m_command) : m_placeholder);
}
