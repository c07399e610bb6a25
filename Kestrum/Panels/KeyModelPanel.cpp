/*
 * Keeps a page and a placeholder in one stack and lets a KeyModelBinding choose between them.
 * follow() makes that binding, so title() and showEvent() need it to have run first.
 */
#include "Kestrum/Panels/KeyModelPanel.h"

#include "Kestrum/Panels/KeyModelBinding.h"
#include "Kestrum/Panels/PanelStyle.h"

#include <QStackedLayout>

KeyModelPanel::KeyModelPanel(QString baseTitle, std::function<void(const QString&)> updateTitle,
                             KeyWindowTracker& tracker, QWidget* parent)
    : QWidget(parent), m_baseTitle(std::move(baseTitle)), m_updateTitle(std::move(updateTitle)),
      m_tracker(tracker) {
    m_stack = new QStackedLayout(this);
    m_placeholder = PanelStyle::noDocumentPlaceholder(this);
    m_stack->addWidget(m_placeholder);
}

QString KeyModelPanel::title() const {
    return m_binding->title();
}

void KeyModelPanel::follow(QWidget* page, std::function<void(WindowModel*)> bind) {
    // Inserting before the placeholder leaves the placeholder current until the binding reports a
    // model.
    m_stack->insertWidget(0, page);
    m_binding = new KeyModelBinding(
        m_tracker, m_baseTitle, std::move(m_updateTitle),
        [this, page, bind = std::move(bind)](WindowModel* model) {
            // Binding comes first, so the page is raised with its new content.
            bind(model);
            m_stack->setCurrentWidget(model ? page : m_placeholder);
        },
        this);
}

void KeyModelPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_binding->shown();
}
