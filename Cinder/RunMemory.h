#pragma once

#include <jq.h>

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <optional>
#include <unordered_map>

#include <pthread.h>

// The memory watch of one in-process run. A filter such as `[range(1e9)]` or `repeat(.)` would
// otherwise grow until the whole program is killed, taking every window's unsaved work with it.
//
// libjq allocates through jv_mem_alloc and its siblings and through strdup, and frees through
// free() (jv_mem_free, its execution stack, and the scratch buffers of builtins such as @uri and
// strftime); the link step sends those calls here (--wrap, see the top CMakeLists.txt). While a
// run is watched on its thread, what jq allocates and frees there is counted by the size of each
// block, and all watched runs together may hold at most the budget. A run
// that reaches the budget, or that its caller cancelled, is halted with jq's own halt: jq ends
// the step it is in and returns, and jq_teardown then frees everything the run held. A single
// step that would take the runs past twice the budget is cut off at once: the allocation jumps
// back to next() and is never made; what that step held in its own locals stays behind.
// A cancel from another thread reaches a run that allocates nothing through a signal to the
// run's thread, whose handler halts jq the same way.
//
// A jump out of jq is only taken where jq's state stays whole for jq_teardown: at a fresh
// allocation (jv_mem_alloc, calloc, strdup) or at a regrowth of jq's execution stack, and only
// while the error, path and value-at-path that jq_teardown frees hold no value (jq moves them
// around across allocations while it raises an error or tracks a path), never from inside one
// of our callbacks. Any other realloc (jv_free's list of children among them) never jumps:
// there the step is halted instead and the allocation goes ahead.
//
// jq's execution stack counts against the budget like any other block. jq doubles it at each
// regrowth and aborts the process when it would pass 2 GB, without a call that could be refused:
// the regrowth after which jq could not grow it again (stackLimit()) ends the run instead.
//
// The compile is watched too (compile()): jq folds constants while it compiles, and a filter
// such as `"x" * 1e9` allocates there. jq cannot be halted while it compiles, so a compile that
// would take more than the budget by itself, or whose run is cancelled, is cut off at its next
// allocation: it jumps back to compile(), which frees every block the compile held (jq keeps
// nothing of a compile that did not end). What a compile keeps stays counted through the run.
// jq's compiler recurses once per operator of a chain such as `.+.+.+…`, so the compile runs on
// a thread of its own whose stack holds kMostCompiledOperators; a filter with more such operators
// is refused before it is compiled, and a module (~/.jq, an import) that takes the compile's
// texts past them as jq reads it. That thread's own blocks (jq's number
// formatting keeps some per thread) go back when it ends, before the cut-off's leftovers are freed.
class RunMemory {
public:
    enum class Stop { none, cancelled, overBudget, tooDeep, moduleTooLong };

    // The most jq's execution stack of a run may take: from there jq can still grow it once
    // more (to twice its size and the frame pushed) without passing the 2 GB at which it aborts.
    static constexpr qint64 kStackLimit = qint64(INT_MAX) / 2 - (qint64(64) << 10);
    static qint64 stackLimit();
    // For tests: another limit (0: back to kStackLimit).
    static void setStackLimit(qint64 bytes);

    // Watches the current thread's jq work until destroyed; `cancelled` is the run's flag.
    // `jq` is fresh from jq_init, its callbacks set.
    RunMemory(jq_state* jq, const std::atomic<bool>& cancelled);
    ~RunMemory();
    RunMemory(const RunMemory&) = delete;
    RunMemory& operator=(const RunMemory&) = delete;

    // jq_compile_args with `arguments` (consumed), on a thread whose stack holds
    // kMostCompiledOperators, for `text`, whose chainedOperators() are `operators` (at most that);
    // false when it failed or was cut off (then stop() tells why).
    bool compile(const char* text, qint64 operators, jv arguments);
    // The most operators (+ - * / % outside string literals) a filter text and the modules it
    // reads may have together: jq's compiler takes stack for each, and far fewer already take it
    // minutes to compile.
    static constexpr qint64 kMostCompiledOperators = 100'000;
    static qint64 chainedOperators(const char* text);
    // The error text of a filter text refused for its `operators`.
    static QString tooManyOperatorsMessage(qint64 operators);
    // A module's text that jq has read: in the compile, counted with the compile's other texts;
    // in a run (modulemeta), against the stack its thread has left. The reason when there are
    // too many operators for the stack: jq is then handed no text, and a run is halted
    // (Stop::moduleTooLong).
    std::optional<QString> refuseModuleText(const char* text);
    // The first module refused, if any.
    const std::optional<QString>& moduleRefusal() const { return m_moduleRefusal; }
    // jq_next, from which a cut-off step returns an invalid value without message.
    jv next();
    // What the thread does between these is not counted (work whose memory outlives the run).
    void pause();
    void resume();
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
    // What watched runs hold now, all threads together, with what the system jq runs hold.
    static qint64 bytesInUse();
    // Bytes the system jq runs hold against the budget (the output collected from them, and their
    // processes' memory past what their inputs allow), or give back (negative): counted with the
    // watched runs', so that the runs of both engines share one budget.
    static void countSubprocessBytes(qint64 delta);
    // The error text of a run stopped by the budget.
    static QString overBudgetMessage();
    // The error text of a run whose recursion passed stackLimit().
    static QString tooDeepMessage();

    // Makes the run on `thread` notice a cancel now, also inside one long jq step.
    static void interrupt(pthread_t thread);

    // For the link-time wraps of libjq's allocator.
    static RunMemory* current();
    // Where an allocation is made: a fresh block, a regrowth of jq's execution stack, or any
    // other realloc.
    enum class Site { fresh, stack, otherRealloc };
    // Whether `block` is jq's execution stack.
    bool isStack(const void* block) const;
    // Ends the work (cut off or halted) when `bytes` more would take the runs past twice the
    // budget, or, in a compile, past the budget or after a cancel. For the stack, `bytes` is
    // its growth and `newSize` its new size.
    void beforeGrowth(size_t bytes, Site site, size_t newSize = 0);
    // malloc failed: cuts the work off when it can, else returns (and jq aborts as it would).
    void cutOffOrGoOn(Site site);
    void counted(qint64 delta);
    // A compile's blocks, followed so that a cut-off compile can free them.
    void compileTook(void* block, size_t size);
    void compileGave(void* block);
    void enterCallback() { ++m_callbackDepth; }
    void leaveCallback() { --m_callbackDepth; }
    void onSignal();
    bool jqHalting() const { return m_jqHalting; }
    void setJQHalting(bool halting) { m_jqHalting = halting; }

private:
    enum class Landing { none, compile, next };
    struct CompileJob;

    static void* compileOnThread(void* job);

    void requestHalt(Stop reason);
    // jq's execution stack's block, when there is one and jq's state is laid out as expected.
    const void* stackBlock() const;
    bool mayCutOff(Site site) const;
    // Cuts off when the site allows, else halts.
    void end(Stop reason, Site site);
    [[noreturn]] void cutOff(Stop reason);
    void freeCompileBlocks();
    qint64 total() const;

    jq_state* m_jq;
    const std::atomic<bool>& m_cancelled;
    RunMemory* m_outer;
    qint64 m_budget;
    qint64 m_stackLimit;
    // Whether jq's state is laid out as this build expects (checked at the start); without it
    // the run is never cut off (only halted) and its stack is not bounded.
    bool m_knowsState = false;
    std::jmp_buf m_jump;
    volatile Landing m_landing = Landing::none;
    // Every block the compile holds, from its start until its thread has ended.
    bool m_followsCompile = false;
    // The operators of the texts the compile has read so far, and the first refusal.
    qint64 m_compiledOperators = 0;
    std::optional<QString> m_moduleRefusal;
    std::unordered_map<void*, size_t> m_compileBlocks;
    volatile bool m_jqHalting = false;
    int m_callbackDepth = 0;
    std::atomic<bool> m_halting{false};
    std::atomic<Stop> m_stop{Stop::none};
    // Counted bytes: the part already added to the shared total, and the rest.
    qint64 m_shared = 0;
    qint64 m_local = 0;
    qint64 m_peak = 0;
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
