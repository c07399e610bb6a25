#pragma once

#include "Groundwork/MainThreadReturn.h"

#include <QThreadPool>

#include <utility>

// Runs `work()` on `pool`, then `apply(result)` on the main thread, only if `receiver` still
// exists there. Made on the main thread; every background result that a main-thread object
// takes goes this way (or through MainThreadReturn where the result needs its own release).
template <typename Receiver, typename Work, typename Apply>
void runInBackground(QThreadPool& pool, Receiver* receiver, Work work, Apply apply) {
    const MainThreadReturn<Receiver> back(receiver);
    pool.start([back, work = std::move(work), apply = std::move(apply)] {
        back.deliver([apply, result = work()](Receiver&) { apply(result); });
    });
}
