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

} // namespace Lanyard
