/*
 * Creates the shared signal sender on first use, parented to qApp.
 */
#include "Kestrum/Model/AppCommands.h"

#include <QCoreApplication>

AppCommands::AppCommands(QObject* parent) : QObject(parent) {}

AppCommands& AppCommands::shared() {
    static AppCommands* instance = new AppCommands(qApp);
    return *instance;
}
