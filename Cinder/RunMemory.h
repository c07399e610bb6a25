#pragma once

#include <jq.h>

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <csetjmp>

#include <pthread.h>

// The memory watch of one in-process run. A filter such as `[range(1e9)]` or `repeat(.)` would
// otherwise grow until the whole program is killed, taking every window's unsaved work with it.
//
// libjq allocates through jv_mem_alloc and its siblings; the link step sends those calls here
// (--wrap, see the top CMakeLists.txt). While a run is watched on its thread, what jq allocates
// and frees there is counted, and all watched runs together may hold at most the budget. A run
// that reaches the budget, or that its caller cancelled, is halted with jq's own halt: jq ends
// the step it is in and returns, and jq_teardown then frees everything the run held. A single
// step that would take the runs past twice the budget is cut off at once: the allocation jumps
// back to next() and is never made; what that step held in its own locals stays behind.
// A cancel from another thread reaches a run that allocates nothing through a signal to the
// run's thread, whose handler halts jq the same way.
//
// jq frees one block of its own with plain free(), which the wraps never see: its execution
// stack, grown through jv_mem_realloc and dropped by every jq_start (and jq_teardown). The
// watch follows that block and uncounts it as jq_start (wrapped too) drops it; otherwise each
// input document would leave its stack counted and a long input would pass any budget.
class RunMemory {
public:
    enum class Stop { none, cancelled, overBudget };

    // Watches the current thread's jq work until destroyed; `cancelled` is the run's flag.
    RunMemory(jq_state* jq, const std::atomic<bool>& cancelled);
    ~RunMemory();
    RunMemory(const RunMemory&) = delete;
    RunMemory& operator=(const RunMemory&) = delete;

    // jq_next, from which a cut-off step returns an invalid value without message.
    jv next();
    // Bytes the run holds outside jq (its collected output), or gives back (negative).
    void addOutsideBytes(qint64 bytes);
    // How many more bytes the runs may hold before they reach the budget.
    qint64 room() const;
    // The run's own code found no room for what it holds outside jq: jq is halted and the
    // run ends as over the budget.
    void stopOverBudget() { requestHalt(Stop::overBudget); }
    Stop stop() const { return m_stop.load(std::memory_order_relaxed); }
    // The most this run held at once.
    qint64 peakBytes() const { return m_peak; }
    // What this run holds now by the count.
    qint64 heldBytes() const { return m_shared + m_local; }

    // The share of physical memory that runs may hold together: a quarter of the machine's
    // memory, or of the process's memory limit when that is lower.
    static qint64 defaultBudget();
    // The budget in force: the one set here, else KESTRUM_RUN_MEMORY_MB, else defaultBudget().
    static qint64 budget();
    // For tests: another budget (0: back to the default).
    static void setBudget(qint64 bytes);
    // What watched runs hold now, all threads together.
    static qint64 bytesInUse();
    // The error text of a run stopped by the budget.
    static QString overBudgetMessage();

    // Makes the run on `thread` notice a cancel now, also inside one long jq step.
    static void interrupt(pthread_t thread);

    // For the link-time wraps of libjq's allocator.
    static RunMemory* current();
    // Cuts the step off when `bytes` more would take the runs past twice the budget.
    void beforeGrowth(size_t bytes);
    // malloc failed: cuts the step off when it can, else returns (and jq aborts as it would).
    void cutOffOrGoOn() { cutOff(); }
    void counted(qint64 delta);
    // Whether jv_mem_realloc of `block` (null: a new block) is of jq's execution stack, and
    // where that stack went.
    bool isStack(const void* block) const;
    void stackMoved(void* block);
    // Around jq_start, which frees the execution stack with plain free() and makes a new one.
    void beforeStart();
    void afterStart() { m_starting = false; }
    void enterCallback() { ++m_callbackDepth; }
    void leaveCallback() { --m_callbackDepth; }
    void onSignal();
    bool jqHalting() const { return m_jqHalting; }
    void setJQHalting(bool halting) { m_jqHalting = halting; }

private:
    void requestHalt(Stop reason);
    void cutOff();
    qint64 total() const;

    jq_state* m_jq;
    const std::atomic<bool>& m_cancelled;
    RunMemory* m_outer;
    qint64 m_budget;
    std::jmp_buf m_jump;
    volatile bool m_inNext = false;
    volatile bool m_jqHalting = false;
    int m_callbackDepth = 0;
    std::atomic<bool> m_halting{false};
    std::atomic<Stop> m_stop{Stop::none};
    // Counted bytes: the part already added to the shared total, and the rest.
    qint64 m_shared = 0;
    qint64 m_local = 0;
    qint64 m_peak = 0;
    // jq's execution stack as last counted, and whether jq_start is making a new one.
    const void* m_stackBlock = nullptr;
    qint64 m_stackBytes = 0;
    bool m_starting = false;
};

// Marks our own code that libjq calls during a run (its message and input callbacks): a step
// is never cut off while such a frame, with its destructors, is on the stack.
class RunCallbackScope {
public:
    RunCallbackScope() : m_run(RunMemory::current()) {
        if (m_run)
            m_run->enterCallback();
    }
    ~RunCallbackScope() {
        if (m_run)
            m_run->leaveCallback();
    }
    RunCallbackScope(const RunCallbackScope&) = delete;
    RunCallbackScope& operator=(const RunCallbackScope&) = delete;

private:
    RunMemory* m_run;
};
