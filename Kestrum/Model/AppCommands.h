#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// The commands that menus and palettes send to the document windows. Every window connects
// to them, and only the one whose model is the key model (KeyWindowTracker) acts, except for
// focusFilterField, which the filter field of the key window takes. Main thread only.
class AppCommands : public QObject {
    Q_OBJECT

public:
    explicit AppCommands(QObject* parent = nullptr);
    static AppCommands& shared();

    // The command names, as the menus post them.
    static QStringList names();
    // Emits the command of that name (without user information); false for an unknown name.
    bool post(const QString& name);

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
