#include "Kestrum/Model/AppCommands.h"

#include <QCoreApplication>

namespace {

struct Command {
    const char* name;
    void (AppCommands::*signal)();
};

// insertPathAtCursor carries a path and is emitted by the schema palette itself.
constexpr Command kCommands[] = {
    {"saveOutput", &AppCommands::saveOutput},
    {"formatJSON", &AppCommands::formatJSON},
    {"clearInput", &AppCommands::clearInput},
    {"toggleHugeFileMode", &AppCommands::toggleHugeFileMode},
    {"copyJQCommand", &AppCommands::copyJQCommand},
    {"loadFilter", &AppCommands::loadFilter},
    {"saveFilter", &AppCommands::saveFilter},
    {"focusFilterField", &AppCommands::focusFilterField},
    {"optionsChangedInPanel", &AppCommands::optionsChangedInPanel},
    {"saveProject", &AppCommands::saveProject},
    {"saveProjectAs", &AppCommands::saveProjectAs},
};

} // namespace

AppCommands::AppCommands(QObject* parent) : QObject(parent) {}

AppCommands& AppCommands::shared() {
    static AppCommands* instance = new AppCommands(qApp);
    return *instance;
}

QStringList AppCommands::names() {
    QStringList list;
    for (const Command& command : kCommands)
        list.append(QLatin1String(command.name));
    list.append(QStringLiteral("insertPathAtCursor"));
    return list;
}

bool AppCommands::post(const QString& name) {
    for (const Command& command : kCommands) {
        if (name == QLatin1String(command.name)) {
            emit(this->*command.signal)();
            return true;
        }
    }
    return false;
}
