#include "Kestrum/Panels/OptionsPanelView.h"

#include "Kestrum/Model/AppCommands.h"
#include "Kestrum/Panels/KeyModelBinding.h"
#include "Kestrum/Panels/OptionsPopover.h"
#include "Kestrum/Panels/PanelStyle.h"

#include <QScrollArea>
#include <QStackedLayout>

OptionsPanelView::OptionsPanelView(std::function<void(const QString&)> updateTitle, KeyWindowTracker& tracker,
                                   QWidget* parent)
    : QWidget(parent) {
    m_stack = new QStackedLayout(this);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_stack->addWidget(m_scroll);
    m_placeholder = PanelStyle::noDocumentPlaceholder(this);
    m_stack->addWidget(m_placeholder);
    m_binding = new KeyModelBinding(
        tracker, QStringLiteral("jq Options"), std::move(updateTitle),
        [this](WindowModel* model) { rebind(model); }, this);
}

QString OptionsPanelView::title() const {
    return m_binding->title();
}

void OptionsPanelView::postOptionsChanged() {
    AppCommands::shared().post(QStringLiteral("optionsChangedInPanel"));
}

void OptionsPanelView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_binding->shown();
}

// A new key window gets a new form: making it reports no change, so following another window
// never reruns a filter.
void OptionsPanelView::rebind(WindowModel* model) {
    if (QWidget* old = m_scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    m_form = nullptr;
    if (!model) {
        m_stack->setCurrentWidget(m_placeholder);
        return;
    }
    m_form = new OptionsPopover(model, &OptionsPanelView::postOptionsChanged, true);
    m_scroll->setWidget(m_form);
    m_stack->setCurrentWidget(m_scroll);
}
