#pragma once

#include <QObject>

#include <functional>

class QAction;
class UpdateChecker;

// The "Check for Updates…" menu item: starts a check (or joins the running one) and then,
// without waiting, runs the result action, which shows where the result appears. Disabled
// while the checker has no configuration (a build without a feed address).
class UpdateCommands : public QObject {
    Q_OBJECT

public:
    UpdateCommands(std::function<void()> showResult, UpdateChecker& checker, QObject* parent = nullptr);

    QAction* checkForUpdatesAction() const { return m_action; }
    static QString checkForUpdatesTitle();

private:
    void refresh();

    std::function<void()> m_showResult;
    UpdateChecker& m_checker;
    QAction* m_action;
};
