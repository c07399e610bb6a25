#pragma once

#include <QString>
#include <QtGlobal>

// While it lives, SIGINT, SIGTERM and SIGHUP end a `kestrum run-filter` run with the system jq
// cleanly: the handler kills the run's jq (once setChild() has named it), removes the run's
// staging file (a whole copy of the input, under its final name or the one it is written under
// first), and then ends the program by the same signal, so that its exit status is the signal's
// as a shell expects. A signal the program was started ignoring (nohup) stays ignored. The
// handlers in place before come back when it goes. The handler's state is the process's: one
// lives at a time.
class RunInterruptCleanup {
public:
    // `stagingPath` empty: no file to remove.
    explicit RunInterruptCleanup(const QString& stagingPath = {});
    ~RunInterruptCleanup();
    RunInterruptCleanup(const RunInterruptCleanup&) = delete;
    RunInterruptCleanup& operator=(const RunInterruptCleanup&) = delete;

    // The run's jq, started.
    void setChild(qint64 processId);
};
