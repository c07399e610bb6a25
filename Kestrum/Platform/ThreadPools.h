#pragma once

class QThreadPool;

// The program's background pools. Runs get their own pool, large enough that a few cancelled
// in-process runs (each still ends the jq builtin call it is in) never starve new ones. When the
// application object is destroyed, the work still in the pools gets up to kExitWaitMs to end.
namespace ThreadPools {
inline constexpr int kExitWaitMs = 3000;
QThreadPool& runPool();
QThreadPool& utilityPool();
QThreadPool& highlightPool();
} // namespace ThreadPools
