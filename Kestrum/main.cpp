#include "Cinder/MemoryReuse.h"
#include "Groundwork/NativePath.h"
#include "Kestrum/Command/DesktopLauncher.h"
#include "Kestrum/Command/RunFilterCommand.h"
#include "Kestrum/Platform/BundleInfo.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <unistd.h>

// The command-line program, `kestrum`: runs `run-filter` itself, linked to the engine and QtCore
// only, so that a run does not first load the desktop program's libraries; every other command
// line is the desktop program's.
int main(int argc, char* argv[]) {
    holdClosedStandardDescriptors();
    restartWithHugePagesForLargeInput(argc, argv);
    if (argc < 2 || std::strcmp(argv[1], "run-filter") != 0) {
        // The desktop program is a start of its own anyway: a large file to open gets it huge
        // pages for nothing (a small one not: they add about 30 MB to a window's resident memory).
        if (namesLargeFile(argc, argv))
            askHugePagesForNextStart();
        return startDesktopProgram(argv);
    }

    keepFreedMemoryForReuse();
    QCoreApplication::setOrganizationName(BundleInfo::name());
    QCoreApplication::setApplicationName(BundleInfo::name());
    QCoreApplication::setApplicationVersion(BundleInfo::version());
    QCoreApplication app(argc, argv);
    // A file name need not be UTF-8: the arguments are read with their bytes kept.
    const int status = runFilterCommand(nativeArguments(argc, argv, 2), stdout, stderr);
    // The run's values are the exit's to free, all at once.
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}
