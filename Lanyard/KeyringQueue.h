#pragma once

#include <QThreadPool>

namespace Lanyard {

// The one queue of all keyring work, the editors' and the fetches': jobs run off the main
// thread, one at a time and in the order they were asked for, so a secret written by an
// editor that has just closed is never written after the deletion that followed it, and a
// fetch started after an edit reads the secret the edit wrote.
inline QThreadPool& keyringQueue() {
    // Never destroyed: the process must not wait at exit for a keyring that does not answer.
    static QThreadPool* queue = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(1);
        made->setExpiryTimeout(-1);
        return made;
    }();
    return *queue;
}

// How long a quit waits for the keyring work still queued (a secret typed just before it).
inline constexpr int kKeyringExitWaitMs = 5000;

// Waits at most `ms` for the keyring work queued so far to end; false when some had not ended
// by then (a locked, hung or absent keyring), which is then left to run on or be cut off by
// the exit. Main thread; the work must not wait on the main thread (it never does).
inline bool waitForKeyringQueue(int ms) {
    return keyringQueue().waitForDone(ms);
}

} // namespace Lanyard
