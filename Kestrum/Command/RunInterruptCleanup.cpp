#include "Kestrum/Command/RunInterruptCleanup.h"

#include "Groundwork/HeldPrivateFile.h"

#include <QByteArray>
#include <QFile>

#include <array>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

constexpr std::array kSignals{SIGINT, SIGTERM, SIGHUP};

// What the handler reads: plain storage written before the handler is installed, and a
// lock-free atomic for the child.
struct HandlerState {
    // The staging file's name, and the name it is written under first (HeldPrivateFile).
    char paths[2][PATH_MAX] = {};
    std::atomic<pid_t> child{0};
    struct sigaction previous[kSignals.size()] = {};
    bool installed[kSignals.size()] = {};
};

HandlerState g_state;
static_assert(std::atomic<pid_t>::is_always_lock_free);

// Async-signal-safe calls only.
void onInterrupt(int signal) {
    const pid_t child = g_state.child.load();
    if (child > 0)
        ::kill(child, SIGKILL);
    for (const char* path : g_state.paths) {
        if (path[0] != '\0')
            ::unlink(path);
    }
    // Ended by the signal itself: blocked while this handler runs, it is delivered on its return,
    // with the default action.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(signal, &standard, nullptr);
    ::raise(signal);
}

void copyPath(char* into, const QByteArray& path) {
    if (path.isEmpty() || size_t(path.size()) >= PATH_MAX)
        return;
    std::memcpy(into, path.constData(), size_t(path.size()) + 1);
}

} // namespace

RunInterruptCleanup::RunInterruptCleanup(const QString& stagingPath) {
    if (!stagingPath.isEmpty()) {
        copyPath(g_state.paths[0], QFile::encodeName(stagingPath));
        copyPath(g_state.paths[1], QFile::encodeName(HeldPrivateFile::stagingPath(stagingPath)));
    }
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // One of them at a time: the first removes the files and ends the program.
    for (const int signal : kSignals)
        sigaddset(&action.sa_mask, signal);
    for (size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction& previous = g_state.previous[i];
        if (::sigaction(kSignals[i], nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            continue;
        g_state.installed[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

RunInterruptCleanup::~RunInterruptCleanup() {
    for (size_t i = 0; i < kSignals.size(); ++i) {
        if (g_state.installed[i])
            ::sigaction(kSignals[i], &g_state.previous[i], nullptr);
        g_state.installed[i] = false;
    }
    g_state.child.store(0);
    for (char* path : g_state.paths)
        path[0] = '\0';
}

void RunInterruptCleanup::setChild(qint64 processId) {
    g_state.child.store(pid_t(processId));
}
