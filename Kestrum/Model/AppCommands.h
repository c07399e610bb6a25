#pragma once

#include <QObject>
#include <QString>

// The commands that menus and palettes send to the document windows, one signal per command:
// a sender emits the signal itself (`emit AppCommands::shared().clearInput()`), so a misspelt
// command does not compile. Every window connects to them, and only the one whose model is the
// key model (KeyWindowTracker) acts, except for focusFilterField, which the filter field of the
// key window takes. Main thread only.
class AppCommands : public QObject {
    Q_OBJECT

public:
    explicit AppCommands(QObject* parent = nullptr);
    static AppCommands& shared();

signals:
    void saveOutput();
    void formatJSON();
    void clearInput();
    void toggleHugeFileMode();
    void insertPathAtCursor(const QString& path);
    void copyJQCommand();
    void loadFilter();
    void saveFilter();
    void focusFilterField();
    void optionsChangedInPanel();
    void saveProject();
    void saveProjectAs();
};
