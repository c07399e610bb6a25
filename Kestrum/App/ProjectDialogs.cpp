/*
 * Puts the choices that come up while saving a project to the user and hands each answer back as a
 * plain value. The save panel, the two questions and the project alert look up the model's window
 * through one stored function, and a null window makes the panel and questions application-modal
 * instead. Both questions share a helper that runs the message box and reports the clicked button,
 * which the caller then compares with the buttons it added. Nothing here writes a project; the
 * caller acts on the answer.
 */
#include "Kestrum/App/ProjectDialogs.h"

#include "GroundworkUI/Alert.h"

#include "Kestrum/Model/ProjectDocument.h"
#include "Kestrum/Panels/FilePanel.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

// Both functions are called later without a check, so neither may be empty: calling an empty
// std::function throws. They are kept as long as this object, so whatever they capture must live
// that long too.
ProjectDialogs::ProjectDialogs(
    std::function<QWidget*(const WindowModel&)> hostFor,
    std::function<std::optional<QUrl>(const WindowModel&, const QString&)> openElsewhere)
    : m_hostFor(std::move(hostFor)), m_openElsewhere(std::move(openElsewhere)) {}

std::optional<QUrl> ProjectDialogs::projectOpenElsewhere(const WindowModel& model,
                                                         const QString& packagePath) {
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
         .savedPath = &ProjectDocument::savedPackagePath,
         // A place the save would refuse is not offered for replacing: the save says why.
         .refusesPath = [&model](const QString& packagePath) {
             // The model is captured by reference, so this callback must not be kept beyond the
             // call it is passed to.
             return ProjectDocument::saveAsRefusal(model, packagePath).has_value();
         }});
}

namespace {

// Asks a question whose buttons are added: the reason in plain text, modal to its window (or
// the application without one), until an answer. Returns the button clicked.
const QAbstractButton* askWith(QMessageBox& question, const QString& reason, QPushButton* byDefault,
                               QPushButton* onEscape) {
    // Under Qt's default automatic format, a message that looks like HTML, for instance through a
    // file name in it, would be rendered as markup.
    question.setTextFormat(Qt::PlainText);
    question.setInformativeText(reason);
    question.setDefaultButton(byDefault);
    // Escape and the box's close button count as a click on this button, so clickedButton() below
    // reports it for them as well.
    question.setEscapeButton(onEscape);
    question.setWindowModality(question.parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    question.exec();
    // With added buttons the value of exec() is opaque, so the button itself is the answer. It
    // belongs to the message box: compare the pointer while the box still exists, and do not store
    // it.
    return question.clickedButton();
}

} // namespace

bool ProjectDialogs::askToSaveElsewhere(const WindowModel& model, const QString& message,
                                        const QString& reason) {
    // The save that asks returns whether the project was written (a closing window waits for
    // that), so the question waits for its answer, as the save panel after it does.
    QWidget* host = m_hostFor(model);
    QMessageBox question(QMessageBox::Warning, QStringLiteral("Kestrum"), message, QMessageBox::NoButton,
                         host);
    QPushButton* saveAs = question.addButton(QStringLiteral("Save As…"), QMessageBox::AcceptRole);
    QPushButton* cancel = question.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Only a click on Save As gives true; Cancel, Escape and closing the box all give false.
    return askWith(question, reason, saveAs, cancel) == saveAs;
}

ProjectPresenter::ChangedProjectChoice ProjectDialogs::askAboutChangedProject(const WindowModel& model,
                                                                              const QString& message,
                                                                              const QString& reason,
                                                                              bool documentGone) {
    QWidget* host = m_hostFor(model);
    QMessageBox question(QMessageBox::Warning, QStringLiteral("Kestrum"), message, QMessageBox::NoButton,
                         host);
    // When the document is gone there is nothing left to replace, so the button reads Save. Only
    // the label changes: with either text a click is reported below as
    // ChangedProjectChoice::replace.
    QPushButton* replace = question.addButton(
        documentGone ? QStringLiteral("Save") : QStringLiteral("Replace"), QMessageBox::DestructiveRole);
    QPushButton* saveAs = question.addButton(QStringLiteral("Save As…"), QMessageBox::AcceptRole);
    QPushButton* cancel = question.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Nothing on disk is replaced by a key pressed without reading.
    const QAbstractButton* chosen = askWith(question, reason, cancel, cancel);
    if (chosen == replace)
        return ChangedProjectChoice::replace;
    if (chosen == saveAs)
        return ChangedProjectChoice::saveElsewhere;
    // Cancel, Escape and closing the box end here, so whatever is not an explicit choice leaves
    // the project on disk alone.
    return ChangedProjectChoice::cancel;
}

void showFileOpenFailed(QWidget* host, const QString& fileName, const QString& description) {
    // The name and the description are shown as plain text, so angle brackets or ampersands in a
    // file name appear as they are.
    showAlert(host, {.windowTitle = QStringLiteral("Kestrum"),
                     .text = QStringLiteral("Couldn’t open “%1”").arg(fileName),
                     .informativeText = description,
                     .buttons = {{.text = QStringLiteral("OK")}},
                     .plainText = true});
}

void ProjectDialogs::showProjectAlert(const WindowModel& model, const QString& message,
                                      const QString& informativeText) {
    showAlert(m_hostFor(model), {.windowTitle = QStringLiteral("Kestrum"),
                                 .text = message,
                                 .informativeText = informativeText,
                                 .buttons = {{.text = QStringLiteral("OK")}}});
}
