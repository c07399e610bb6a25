#include "Cinder/MemoryReuse.h"
#include "Groundwork/NativePath.h"
#include "Kestrum/App/FirstOutputMark.h"
#include "Kestrum/App/KestrumApp.h"
#include "Kestrum/Command/RunFilterCommand.h"
#include "Kestrum/Platform/BundleInfo.h"
#include "Kestrum/Platform/SystemSymbol.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>

namespace {
QString usage() {
    return launchUsage() + runFilterUsage();
}

// The arguments less the options Qt takes for itself, so that ours can be checked before a
// display is needed.
QStringList withoutQtOptions(const QStringList& arguments) {
    static const QStringList withValue = {
        "platform",    "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
        "qwindowicon", "qwindowtitle",       "session",       "style",  "stylesheet",
        "display",     "geometry",           "title",         "name"};
    static const QStringList flags = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
    QStringList rest;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--")) {
            rest << arguments.mid(i);
            break;
        }
        QString name = argument;
        while (name.startsWith(QLatin1Char('-')))
            name.remove(0, 1);
        if (argument.startsWith(QLatin1Char('-')) &&
            withValue.contains(name.section(QLatin1Char('='), 0, 0))) {
            if (!name.contains(QLatin1Char('=')))
                ++i;
            continue;
        }
        if (argument.startsWith(QLatin1Char('-')) && flags.contains(name))
            continue;
        rest << argument;
    }
    return rest;
}
} // namespace

// The desktop program, `kestrum-desktop`: the command-line program `kestrum` runs it for every
// command line but `run-filter`.
int main(int argc, char* argv[]) {
    restoreUsersTunables();
    keepFreedMemoryForReuse();
    QCoreApplication::setOrganizationName(BundleInfo::name());
    QCoreApplication::setApplicationName(BundleInfo::name());
    QCoreApplication::setApplicationVersion(BundleInfo::version());

    // A file name need not be UTF-8: the arguments are read with their bytes kept.
    const QStringList args = nativeArguments(argc, argv, 1);
    if (args == QStringList{QStringLiteral("--version")}) {
        fprintf(stdout, "%s %s (%s)\n", qPrintable(BundleInfo::name()), qPrintable(BundleInfo::version()),
                qPrintable(BundleInfo::build()));
        return 0;
    }
    if (args == QStringList{QStringLiteral("--help")}) {
        fputs(qPrintable(usage()), stdout);
        return 0;
    }
    const auto usageError = [](const QString& error) {
        fputs(qPrintable(QStringLiteral("kestrum: %1\n%2").arg(error, usage())), stderr);
        return 2;
    };
    // Bad arguments are refused before a display is needed.
    QString error;
    if (!parseLaunchArguments(withoutQtOptions(args), &error))
        return usageError(error);
    // Qt takes its own options (-platform, -style, ...) out of the arguments.
    QApplication app(argc, argv);
    installFallbackIconTheme();
    installFirstOutputMarkFromEnvironment();
    const std::optional<LaunchRequest> request = parseLaunchArguments(nativeArguments(argc, argv, 1), &error);
    if (!request)
        return usageError(error);
    return KestrumApp::run(*request);
}
