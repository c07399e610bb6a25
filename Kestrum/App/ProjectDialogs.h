#pragma once

#include "Kestrum/Model/ProjectPresenter.h"

#include <functional>

class QWidget;

// The alert for a file that could not be opened, over `host`'s window (application-modal
// without one).
void showFileOpenFailed(QWidget* host, const QString& fileName, const QString& description);

// The save panel and alerts of projects, window-modal on the model's document window (or
// application-modal when the model has none).
class ProjectDialogs final : public ProjectPresenter {
public:
    // `hostFor` finds the document window that shows a model; `openElsewhere` finds the project
    // as a window other than a model's has it open.
    ProjectDialogs(std::function<QWidget*(const WindowModel&)> hostFor,
                   std::function<std::optional<QUrl>(const WindowModel&, const QString&)> openElsewhere);

    std::optional<QString> chooseProjectLocation(const WindowModel& model,
                                                 const std::optional<QString>& folder,
                                                 const QString& proposedName) override;
    std::optional<QUrl> projectOpenElsewhere(const WindowModel& model, const QString& packagePath) override;
    bool askToSaveElsewhere(const WindowModel& model, const QString& message, const QString& reason) override;
    ChangedProjectChoice askAboutChangedProject(const WindowModel& model, const QString& message,
                                                const QString& reason, bool documentGone) override;
    void showProjectAlert(const WindowModel& model, const QString& message,
                          const QString& informativeText) override;

private:
    std::function<QWidget*(const WindowModel&)> m_hostFor;
    std::function<std::optional<QUrl>(const WindowModel&, const QString&)> m_openElsewhere;
};
