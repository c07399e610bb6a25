#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Where the program's file panels start: in the folder of the file last chosen in any of them
// (open, save, import alike), kept in the preference store across launches, as the platform's
// own panels keep theirs.
namespace FilePanel {
// The folder last used, when it still exists; empty otherwise.
QString lastFolder();
// Starts `panel` in the folder last used (a panel that has nothing there keeps its own start).
void startInLastFolder(QFileDialog& panel);
// Notes the folder of a chosen file (or the chosen folder itself) for the next panel.
void rememberChoice(const QString& chosenPath);

// One of the program's own file panels (not the platform's), to open one existing file or to
// save under any name.
struct Request {
    QWidget* parent = nullptr;
    QString title = {};
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    QStringList nameFilters = {};
    QString suggestedName = {};
    QString defaultSuffix = {};
    // The panel's own when not given (QDialog::exec: application-modal).
    std::optional<Qt::WindowModality> modality = std::nullopt;
    // Where it starts; the folder last used when not given.
    std::optional<QString> folder = std::nullopt;
    // For a save whose saver changes the name chosen (adds its extension): the path a chosen
    // path is written as. The panel asks about replacing that path, not the one typed, and
    // returns it; a folder it names is the document itself (a package), replaced rather than
    // opened. A folder typed as such is still opened.
    std::function<QString(const QString&)> savedPath = {};
    // For such a save: whether the saver will refuse a path (as savedPath gives it) for what is
    // there. Such a path is returned without the replace question; the saver gives the reason.
    std::function<bool(const QString&)> refusesPath = {};
    // The first filter lists files without an extension too (README, data saved by tools), which
    // name patterns cannot single out.
    bool firstFilterShowsExtensionless = false;
    // An open panel chooses a project's folder (*.Kestrum, any letter case), by its Open button
    // or a double-click, as the project itself rather than walking into it.
    bool opensProjects = false;
};
// Runs the panel; the path chosen, remembered for the next panel, or nothing when cancelled.
std::optional<QString> choose(const Request& request);
} // namespace FilePanel
