#include "Kestrum/Panels/FilePanel.h"

#include "Groundwork/NativePath.h"
#include "Kestrum/Model/ProjectDocument.h"
#include "Kestrum/Platform/PreferenceStore.h"

#include <QFileDialog>
#include <QFileInfo>

namespace {

const QString kFolderKey = QStringLiteral("lastFilePanelFolder");

} // namespace

QString FilePanel::lastFolder() {
    const QString folder = PreferenceStore::open()->value(kFolderKey).toString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void FilePanel::startInLastFolder(QFileDialog& panel) {
    if (const QString folder = lastFolder(); !folder.isEmpty())
        panel.setDirectory(folder);
}

void FilePanel::rememberChoice(const QString& chosenPath) {
    if (chosenPath.isEmpty())
        return;
    // A project is a folder (chosen whole or through its document.json): the panel was in the
    // folder that holds it.
    const QFileInfo chosen(ProjectDocument::projectPackagePath(chosenPath).value_or(chosenPath));
    const QString folder = chosen.absolutePath();
    PreferenceStore::open()->setValue(kFolderKey, folder);
}

std::optional<QString> FilePanel::choose(const Request& request) {
    QFileDialog panel(request.parent, request.title);
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setAcceptMode(request.mode);
    panel.setFileMode(request.mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile
                                                              : QFileDialog::ExistingFile);
    panel.setNameFilters(request.nameFilters);
    panel.setDefaultSuffix(request.defaultSuffix);
    if (request.modality)
        panel.setWindowModality(*request.modality);
    if (request.folder)
        panel.setDirectory(*request.folder);
    else
        startInLastFolder(panel);
    if (!request.suggestedName.isEmpty())
        panel.selectFile(request.suggestedName);
    if (panel.exec() != QDialog::Accepted || panel.selectedUrls().isEmpty())
        return std::nullopt;
    // The chosen name's bytes are kept when they are not UTF-8.
    const QString chosen = localPathOfUrl(panel.selectedUrls().constFirst());
    rememberChoice(chosen);
    return chosen;
}
