#include "Kestrum/App/RunFilterCommand.h"
#include "Kestrum/Platform/BundleInfo.h"

#include <QCoreApplication>

#include <cstdio>

namespace {
QString usage() {
    return QStringLiteral("usage: kestrum [--help | --version]\n") + runFilterUsage();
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
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args == QStringList{QStringLiteral("--version")}) {
        fprintf(stdout, "%s %s (%s)\n", qPrintable(BundleInfo::name()), qPrintable(BundleInfo::version()),
                qPrintable(BundleInfo::build()));
        return 0;
    }
    const bool asked = args.isEmpty() || args == QStringList{QStringLiteral("--help")};
    fputs(qPrintable(usage()), asked ? stdout : stderr);
    return asked ? 0 : 2;
}
