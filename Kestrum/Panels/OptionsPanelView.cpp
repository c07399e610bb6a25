#include "Kestrum/Panels/OptionsPanelView.h"

#include "Kestrum/Model/AppCommands.h"
#include "Kestrum/Panels/OptionsPopover.h"

#include <QScrollArea>

OptionsPanelView::OptionsPanelView(std::function<void(const QString&)> updateTitle, KeyWindowTracker& tracker,
                                   QWidget* parent)
    : KeyModelPanel(QStringLiteral("jq Options"), std::move(updateTitle), tracker, parent) {
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    follow(m_scroll, [this](WindowModel* model) { rebind(model); });
}

void OptionsPanelView::postOptionsChanged() {
    emit AppCommands::shared().optionsChangedInPanel();
}

// A new key window gets a new form: making it reports no change, so following another window
// never reruns a filter.
void OptionsPanelView::rebind(WindowModel* model) {
    if (QWidget* old = m_scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    m_form = nullptr;
    if (!model)
        return;
    m_form = new OptionsPopover(model, &OptionsPanelView::postOptionsChanged, true);
    m_scroll->setWidget(m_form);
}
