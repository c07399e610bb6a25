#include "Kestrum/App/ProjectDialogs.h"

#include "GroundworkUI/Alert.h"

#include "Kestrum/Model/ProjectDocument.h"
#include "Kestrum/Panels/FilePanel.h"

#include <QApplication>
#include <QFileDialog>

ProjectDialogs::ProjectDialogs(std::function<QWidget*(const WindowModel&)> hostFor,
                               std::function<bool(const WindowModel&, const QString&)> openElsewhere)
    : m_hostFor(std::move(hostFor)), m_openElsewhere(std::move(openElsewhere)) {}

bool ProjectDialogs::isProjectOpenElsewhere(const WindowModel& model, const QString& packagePath) {
    return m_openElsewhere(model, packagePath);
}

std::optional<QString> ProjectDialogs::chooseProjectLocation(const WindowModel& model,
                                                             const std::optional<QString>& folder,
                                                             const QString& proposedName) {
    QWidget* host = m_hostFor(model);
    return FilePanel::choose(
        {.parent = host,
         .mode = QFileDialog::AcceptSave,
         .nameFilters = {QStringLiteral("Kestrum Project (*.%1)").arg(ProjectDocument::packageExtension())},
         .suggestedName = proposedName,
         .modality = host ? Qt::WindowModal : Qt::ApplicationModal,
         .folder = folder,
         .savedPath = &ProjectDocument::savedPackagePath});
}

void ProjectDialogs::showFileOpenFailedAlert(const WindowModel& model, const QString& fileName,
                                             const QString& description) {
    QWidget* host = m_hostFor(model);
    showAlert(host ? host : QApplication::activeWindow(),
              {.windowTitle = QStringLiteral("Kestrum"),
               .text = QStringLiteral("Couldn’t open “%1”").arg(fileName),
               .informativeText = description,
               .buttons = {{.text = QStringLiteral("OK")}},
               .plainText = true});
}

void ProjectDialogs::showProjectAlert(const WindowModel& model, const QString& message,
                                      const QString& informativeText) {
    showAlert(m_hostFor(model), {.windowTitle = message,
                                 .text = message,
                                 .informativeText = informativeText,
                                 .buttons = {{.text = QStringLiteral("OK")}}});
}
