#pragma once

class QThreadPool;

// The program's background pools. Runs get their own pool, large enough that a few runaway
// in-process runs (one long jq_next ignores cancellation) never starve new ones. When the
// application object is destroyed, the work still in the pools gets up to kExitWaitMs to end.
namespace ThreadPools {
inline constexpr int kExitWaitMs = 3000;
QThreadPool& runPool();
QThreadPool& utilityPool();
QThreadPool& highlightPool();
} // namespace ThreadPools
