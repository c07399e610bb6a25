/*
 * Ties one menu action to the checker: a trigger starts the check before the result is shown, and
 * the checker's configuration decides whether the action is enabled.
 */
#include "FreshetUI/UpdateCommands.h"

#include "Freshet/UpdateChecker.h"
#include "FreshetUI/UpdateTexts.h"

#include <QAction>

UpdateCommands::UpdateCommands(std::function<void()> showResult, UpdateChecker& checker, QObject* parent)
    : QObject(parent), m_showResult(std::move(showResult)), m_checker(checker),
      m_action(new QAction(checkForUpdatesTitle(), this)) {
    m_action->setMenuRole(QAction::ApplicationSpecificRole);
    connect(m_action, &QAction::triggered, this, [this] {
        m_checker.checkNow();
        // The callback may be empty, and calling an empty std::function would throw.
        if (m_showResult)
            m_showResult();
    });
    connect(&m_checker, &UpdateChecker::configurationChanged, this, &UpdateCommands::refresh);
    // The signal reports later changes only, so the first state is set here.
    refresh();
}

QString UpdateCommands::checkForUpdatesTitle() {
    return UpdateTexts::text("Check for Updates…");
}

void UpdateCommands::refresh() {
    m_action->setEnabled(m_checker.configuration().has_value());
}
