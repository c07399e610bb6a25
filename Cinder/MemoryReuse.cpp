#include "Cinder/MemoryReuse.h"

#include <malloc.h>

void keepFreedMemoryForReuse() {
#ifdef __GLIBC__
    // Fixing either threshold also stops glibc from adapting them, so both are set.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    // A thread's heap is at most 64 MB; this much padding makes it writable whole at once.
    mallopt(M_TOP_PAD, 64 * 1024 * 1024);
#endif
}

void giveBackMemoryOfStoppedRun([[maybe_unused]] qint64 peakBytes, [[maybe_unused]] bool forMemory) {
#ifdef __GLIBC__
    constexpr qint64 kTrimAfterBytes = qint64(64) << 20;
    if (forMemory || peakBytes >= kTrimAfterBytes)
        malloc_trim(0);
#endif
}

void giveBackFreedMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}
