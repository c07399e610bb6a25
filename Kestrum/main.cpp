#include "Kestrum/App/KestrumApp.h"
#include "Kestrum/App/RunFilterCommand.h"
#include "Kestrum/Platform/BundleInfo.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>

namespace {
QString usage() {
    return launchUsage() + runFilterUsage();
}
} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setOrganizationName(BundleInfo::name());
    QCoreApplication::setApplicationName(BundleInfo::name());
    QCoreApplication::setApplicationVersion(BundleInfo::version());

    if (argc > 1 && qstrcmp(argv[1], "run-filter") == 0) {
        // Headless: no display is needed.
        QCoreApplication app(argc, argv);
        return runFilterCommand(app.arguments().mid(2), stdout, stderr);
    }

    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    if (args == QStringList{QStringLiteral("--version")}) {
        fprintf(stdout, "%s %s (%s)\n", qPrintable(BundleInfo::name()), qPrintable(BundleInfo::version()),
                qPrintable(BundleInfo::build()));
        return 0;
    }
    if (args == QStringList{QStringLiteral("--help")}) {
        fputs(qPrintable(usage()), stdout);
        return 0;
    }
    // Qt takes its own options (-platform, -style, ...) out of the arguments.
    QApplication app(argc, argv);
    QString error;
    const std::optional<LaunchRequest> request = parseLaunchArguments(app.arguments().mid(1), &error);
    if (!request) {
        fputs(qPrintable(QStringLiteral("kestrum: %1\n%2").arg(error, usage())), stderr);
        return 2;
    }
    return KestrumApp::run(*request);
}
