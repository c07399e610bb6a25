#pragma once

#include <QString>
#include <QUrl>

#include <optional>

class WindowModel;

// What saving a project needs to ask or tell the user, shown over the window of the model it
// concerns. The application supplies it (ProjectDocument::setPresenter); the model knows no
// widgets.
class ProjectPresenter {
public:
    virtual ~ProjectPresenter() = default;

    // The save panel: where to save `model`'s project, starting in `folder` (when given) with
    // `proposedName`; nothing when the user cancels.
    virtual std::optional<QString> chooseProjectLocation(const WindowModel& model,
                                                         const std::optional<QString>& folder,
                                                         const QString& proposedName) = 0;
    // The project as a window other than `model`'s has it open, when one has the project at
    // `packagePath` open (however either is spelled): a project belongs to one window, whose
    // saves would otherwise overwrite another's.
    virtual std::optional<QUrl> projectOpenElsewhere(const WindowModel& model,
                                                     const QString& packagePath) = 0;
    // Tells why `model`'s project could not be saved where it is (`message`, then `reason`) and
    // asks whether to choose another place for it; waits for the answer: true to choose one.
    virtual bool askToSaveElsewhere(const WindowModel& model, const QString& message,
                                    const QString& reason) = 0;
    // What the user chooses for a project whose package changed on disk since the window read or
    // last wrote it.
    enum class ChangedProjectChoice { replace, saveElsewhere, cancel };
    // Tells that `model`'s project changed on disk (`message`, then `reason`) and asks whether to
    // replace it (save it there again when its document is gone: nothing is replaced), save the
    // window elsewhere or cancel; waits for the answer.
    virtual ChangedProjectChoice askAboutChangedProject(const WindowModel& model, const QString& message,
                                                        const QString& reason, bool documentGone) = 0;
    // A warning about `model`'s project.
    virtual void showProjectAlert(const WindowModel& model, const QString& message,
                                  const QString& informativeText) = 0;
};
