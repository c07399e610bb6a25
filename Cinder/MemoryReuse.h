#pragma once

#include <QtGlobal>

// Large inputs become millions of small jq values, all freed together when the input changes
// or a run ends. By default glibc hands the top of its heap back to the system as soon as more
// than 128 KB is free there, so the next large document takes every page from the system
// again, one fault per 4 KB, which on some machines (virtual ones especially) costs more than
// the parse itself. This keeps up to 256 MB of freed memory for reuse and serves blocks of up
// to 32 MB (such as a large input's text) from the heap. Called once, early in main().
void keepFreedMemoryForReuse();

// After a run that was stopped (cancelled, or over the run budget) having held up to `peakBytes`:
// a runaway's many blocks went back to the allocator, which would keep their pages; the program
// gets them back now after a run stopped for memory (`forMemory`: over the budget, too deep, its
// input's values refused), and after any other from 64 MB on (below, they are left to the
// allocator's own trimming: a cancel per key typed costs no trim).
void giveBackMemoryOfStoppedRun(qint64 peakBytes, bool forMemory = false);

// After a large set of values was freed for good (a window's cache, with its window): its pages
// go back to the system instead of waiting for reuse.
void giveBackFreedMemory();
