#include "Kestrum/App/ProjectDialogs.h"

#include "GroundworkUI/Alert.h"

#include "Kestrum/Model/ProjectDocument.h"

#include <QFileDialog>

ProjectDialogs::ProjectDialogs(std::function<QWidget*(const WindowModel&)> hostFor)
    : m_hostFor(std::move(hostFor)) {}

std::optional<QString> ProjectDialogs::chooseProjectLocation(const WindowModel& model,
                                                             const std::optional<QString>& folder,
                                                             const QString& proposedName) {
    QWidget* host = m_hostFor(model);
    QFileDialog panel(host);
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setFileMode(QFileDialog::AnyFile);
    panel.setNameFilter(QStringLiteral("Kestrum Project (*.%1)").arg(ProjectDocument::packageExtension()));
    panel.setWindowModality(host ? Qt::WindowModal : Qt::ApplicationModal);
    if (folder)
        panel.setDirectory(*folder);
    panel.selectFile(proposedName);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return std::nullopt;
    return panel.selectedFiles().constFirst();
}

void ProjectDialogs::showProjectAlert(const WindowModel& model, const QString& message,
                                      const QString& informativeText) {
    showAlert(m_hostFor(model), {.windowTitle = message,
                                 .text = message,
                                 .informativeText = informativeText,
                                 .buttons = {{.text = QStringLiteral("OK")}}});
}
