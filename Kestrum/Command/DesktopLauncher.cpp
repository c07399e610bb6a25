/*
 * Swaps this process for the desktop program found beside its own executable, with any failure
 * falling through to one shared message.
 */
#include "Kestrum/Command/DesktopLauncher.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

int startDesktopProgram(char* argv[]) {
    std::string path = kDesktopProgramName;
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self);
    // Stays set when readlink fills the whole buffer, since the path may then be cut short.
    int error = ENAMETOOLONG;
    if (length < 0) {
        error = errno;
    } else if (size_t(length) < sizeof self) {
        // A replaced executable reads as "/folder/kestrum (deleted)": the folder is still right.
        const std::string executable(self, size_t(length));
        // The + 1 keeps the slash: "/opt/kestrum" gives "/opt/", then "/opt/kestrum-desktop".
        path = executable.substr(0, executable.rfind('/') + 1) + kDesktopProgramName;
        ::execv(path.c_str(), argv);
        error = errno;
    }
    std::fprintf(stderr, "kestrum: the desktop program %s could not be started: %s\n", path.c_str(),
                 std::strerror(error));
    return 1;
}
