#pragma once

#include <cstddef>
#include <functional>

// The threads that read the pieces of a large text side by side, kept for the program's life.
// Each thread's allocations come from an allocator arena of its own, where the values it built
// are given back when they are freed; glibc hands the free top of such an arena back to the
// system only when a large block is freed into it from that arena's own thread. Threads made
// anew for each reading would leave their arenas behind, and with them whatever a stopped run's
// values took; these stay, and trimArenas() reaches each.
class ReadingThreads {
public:
    // Runs work(k) for every k in [0, count), each on a thread of its own, and returns once all
    // have ended. They are kept threads, the calling one waiting, when none is reading for
    // another caller: a run's own thread is made for each run and takes over the arena a thread
    // left, whose free pages a window's closing gave back, so the values it read would fault
    // in every page afresh, where a kept thread's arena still has them. Else work(0) runs on
    // the calling thread and the others on threads made for the call (on the calling thread
    // too when none can be had).
    static void run(size_t count, const std::function<void(size_t)>& work);
    // Every kept thread hands the free top of its arena back to the system (with the padding
    // glibc is set to keep), and so does the arena a thread left last.
    static void trimArenas();
    // The most threads kept.
    static constexpr size_t kMostThreads = 8;
};
