#pragma once

#include <QString>

class QFileDialog;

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
} // namespace FilePanel
