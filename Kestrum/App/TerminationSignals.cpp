#include "Kestrum/App/TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <span>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalSockets[2] = {-1, -1};
// The signals that ask a program to end and that a desktop, a terminal or a user sends: the
// session's or a service manager's end (SIGTERM, and SIGHUP with it), the terminal closing
// (SIGHUP), its keys (SIGINT, SIGQUIT), and a kill with a signal the program gives no meaning of
// its own (SIGUSR1, SIGUSR2), which would end it just as surely. Each ends the program as Quit
// does, with the session saved and the windows' temporary files removed.
constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};
// The signals that report a failed write, never a wish to end: a reader gone (SIGPIPE: standard
// error on a closed pipe, a jq that ended before it read its input) or the file size limit
// reached (SIGXFSZ, in the middle of a session save). The write's own error says it where it is
// handled. A handler that does nothing, not SIG_IGN: an ignored signal would stay ignored in
// the programs this one starts (jq), a handled one goes back to its default there.
constexpr int kWriteFailureSignals[] = {SIGPIPE, SIGXFSZ};

void handleSignal(int signalNumber) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
    errno = savedErrno;
}

void handleWriteFailureSignal(int) {}

void setHandler(std::span<const int> signalNumbers, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = handler == SIG_DFL ? 0 : SA_RESTART;
    for (int signalNumber : signalNumbers)
        ::sigaction(signalNumber, &action, nullptr);
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0)
        return;
    // A full pipe must never block the handler.
    ::fcntl(signalSockets[0], F_SETFL, ::fcntl(signalSockets[0], F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);
    setHandler(kTerminationSignals, handleSignal);
    setHandler(kWriteFailureSignals, handleWriteFailureSignal);
}

TerminationSignals::~TerminationSignals() {
    if (!m_notifier)
        return;
    setHandler(kTerminationSignals, SIG_DFL);
    setHandler(kWriteFailureSignals, SIG_DFL);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(signalSockets[0]);
    ::close(signalSockets[1]);
    signalSockets[0] = signalSockets[1] = -1;
}

void TerminationSignals::readSignal() {
    unsigned char byte = 0;
    if (::read(signalSockets[1], &byte, 1) == 1)
        emit terminationRequested(byte);
}
