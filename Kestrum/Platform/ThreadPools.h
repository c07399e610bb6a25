#pragma once

class QThreadPool;

// The program's background pools. Runs get their own pool, large enough that a few runaway
// in-process runs (one long jq_next ignores cancellation) never starve new ones.
namespace ThreadPools {
QThreadPool& runPool();
QThreadPool& utilityPool();
QThreadPool& highlightPool();
} // namespace ThreadPools
