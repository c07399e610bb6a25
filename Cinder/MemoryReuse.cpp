#include "Cinder/MemoryReuse.h"

#include <malloc.h>

#include "Cinder/ReadingThreads.h"

#include <atomic>

namespace {

#ifdef __GLIBC__
// What glibc keeps free at the top of a heap when it trims it (its own default until
// keepFreedMemoryForReuse).
std::atomic<int> g_topPad{128 * 1024};

// What glibc trims down to (its own default until keepFreedMemoryForReuse).
std::atomic<int> g_trimThreshold{128 * 1024};

// malloc_trim gives back the free pages inside every arena, and the top of the main one; the
// top of another thread's arena only goes when a large block is freed into it there: the
// threads that read inputs side by side each do so, with no padding kept meanwhile.
void trimThreadArenas() {
    mallopt(M_TOP_PAD, 0);
    mallopt(M_TRIM_THRESHOLD, 0);
    ReadingThreads::trimArenas();
    mallopt(M_TRIM_THRESHOLD, g_trimThreshold.load());
    mallopt(M_TOP_PAD, g_topPad.load());
}
#endif

} // namespace

void keepFreedMemoryForReuse() {
#ifdef __GLIBC__
    // Fixing either threshold also stops glibc from adapting them, so both are set.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    g_trimThreshold.store(256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, g_trimThreshold.load());
    // A thread's heap is at most 64 MB; this much padding makes it writable whole at once.
    g_topPad.store(64 * 1024 * 1024);
    mallopt(M_TOP_PAD, g_topPad.load());
#endif
}

void giveBackMemoryOfStoppedRun([[maybe_unused]] qint64 peakBytes, [[maybe_unused]] bool forMemory) {
#ifdef __GLIBC__
    constexpr qint64 kTrimAfterBytes = qint64(64) << 20;
    if (forMemory || peakBytes >= kTrimAfterBytes) {
        malloc_trim(0);
        trimThreadArenas();
    }
#endif
}

void giveBackFreedMemory() {
#ifdef __GLIBC__
    // The reading threads' heaps stay as they are, ready for the next window's reading.
    malloc_trim(0);
#endif
}
