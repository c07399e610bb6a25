#include "Kestrum/App/ProjectDialogs.h"

#include "GroundworkUI/Alert.h"

#include "Kestrum/Model/ProjectDocument.h"
#include "Kestrum/Panels/FilePanel.h"

#include <QApplication>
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
    else
        FilePanel::startInLastFolder(panel);
    panel.selectFile(proposedName);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return std::nullopt;
    FilePanel::rememberChoice(panel.selectedFiles().constFirst());
    return panel.selectedFiles().constFirst();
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
