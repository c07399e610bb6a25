#pragma once

#include <jq.h>

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include <pthread.h>

// The memory watch of one in-process run. A filter such as `[range(1e9)]` or `repeat(.)` would
// otherwise grow until the whole program is killed, taking every window's unsaved work with it.
//
// A run does all its jq work on a thread of its own (runOnOwnThread()), watched from the
// thread's start to its end. libjq allocates through jv_mem_alloc and its siblings and through
// strdup, and frees through free() (jv_mem_free, its execution stack, and the scratch buffers of
// builtins such as @uri and strftime); the link step sends those calls here (--wrap, see the top
// CMakeLists.txt). Every block jq allocates on the run's thread is counted by its size and
// followed until it is freed, and only a followed block is subtracted when it is freed: blocks
// made by plain malloc (decNumber's scratch, jq's per-thread number state) or before the run
// never lower the count. All watched runs together may hold at most the budget. A run that
// reaches the budget, or that its caller cancelled, is halted with jq's own halt: jq ends the
// step it is in and returns, and jq_teardown then frees everything the run held. A single
// allocation that would take the runs past the budget is refused before it is made where the
// step can be cut off: the allocation jumps back to next() (or compile()) and is never made.
// What the step held in its own locals, and whatever jq keeps per thread, is freed when the
// thread has ended: every block still followed then is given back, so a stopped run leaves
// nothing behind, in memory or in the count. The references such a step took to values made
// outside the run (its input's documents) are never dropped: the run sets those values' counts
// right again once jq is gone (wasCutOff(), restoreReferenceCounts in Cinder/JV.h).
//
// A jump out of jq is only taken where jq's state stays whole for jq_teardown: at an allocation
// (the block a realloc would grow stays where its owner holds it), while the error, path and
// value-at-path that jq_teardown frees hold no value (jq moves them around across allocations
// while it raises an error or tracks a path), never from inside one of our callbacks. Elsewhere
// the step is halted instead and the allocation goes ahead: only such a growth, made while jq
// raises an error or tracks a path, takes the runs past the budget, and the run ends at its next
// instruction.
// A cancel from another thread reaches a run that allocates nothing through a signal to the
// run's thread, whose handler halts jq the same way.
//
// jq's execution stack counts against the budget like any other block. jq doubles it at each
// regrowth and aborts the process when it would pass 2 GB, without a call that could be refused:
// the regrowth after which jq could not grow it again (stackLimit()) ends the run instead.
//
// The compile is watched too (compile()): jq folds constants while it compiles, and a filter
// such as `"x" * 1e9` allocates there. jq cannot be halted while it compiles, so a compile that
// would take more than the budget, or whose run is cancelled, is cut off at its next allocation:
// it jumps back to compile() (jq keeps nothing of a compile that did not end; what it held in
// its locals is given back with the thread). What a compile keeps stays counted through the run.
// jq's compiler recurses once per operator of a chain such as `.+.+.+…`, so the run's thread
// has a stack that holds kMostCompiledOperators; a filter with more such operators is refused
// before it is compiled, and a module (~/.jq, an import) that takes the compile's texts past
// them as jq reads it.
class RunMemory {
public:
    enum class Stop { none, cancelled, overBudget, tooDeep, moduleTooLong };

    // The most jq's execution stack of a run may take: from there jq can still grow it once
    // more (to twice its size and the frame pushed) without passing the 2 GB at which it aborts.
    static constexpr qint64 kStackLimit = qint64(INT_MAX) / 2 - (qint64(64) << 10);
    static qint64 stackLimit();
    // For tests: another limit (0: back to kStackLimit).
    static void setStackLimit(qint64 bytes);

    // The watch of one run; `cancelled` is the run's flag.
    explicit RunMemory(const std::atomic<bool>& cancelled);
    ~RunMemory();
    RunMemory(const RunMemory&) = delete;
    RunMemory& operator=(const RunMemory&) = delete;

    // Does `work` (all of the run's jq work) on a thread of its own, watched, with a stack that
    // holds kMostCompiledOperators, for a filter text with `operators` chainedOperators();
    // when the thread has ended, frees every block of the run still followed (unless
    // leaveBlocksToExit() was called). False when no thread could be made (then stop() is
    // overBudget); an exception out of `work` comes out here.
    bool runOnOwnThread(qint64 operators, const std::function<void()>& work);
    // The run's jq state, fresh from jq_init with its callbacks set, from now until forgetJQ().
    void watch(jq_state* jq);
    // Before jq_teardown: the state is no longer halted or read (its teardown is still counted).
    void forgetJQ();
    // A run whose process ends right after it leaves its blocks to the exit.
    void leaveBlocksToExit() { m_leavesBlocksToExit = true; }

    // jq_compile_args with `arguments` (consumed); false when it failed or was cut off (then
    // stop() tells why).
    bool compile(const char* text, jv arguments);
    // The deepest nesting of operators (+ - * / % and comparisons, as jq's parser builds them:
    // chainedOperators()) a filter text and the modules it reads may have together: jq's compiler
    // takes stack for each level (far fewer already take it minutes to compile), and the run's
    // thread has stack for these with room to spare.
    static constexpr qint64 kMostCompiledOperators = 200'000;
    static qint64 chainedOperators(const char* text);
    // The error text of a filter text refused for its `operators`.
    static QString tooManyOperatorsMessage(qint64 operators);
    // A module's text that jq has read: in the compile, counted with the compile's other texts;
    // in a run (modulemeta), against the stack its thread has left. The reason when there are
    // too many operators for the stack: jq is then handed no text, and a run is halted
    // (Stop::moduleTooLong).
    std::optional<QString> refuseModuleText(const char* text);
    // The descriptor of the file jq reads for the compile now (-1: none), closed with the thread
    // when the compile is cut off meanwhile.
    void holdFile(int fd) { m_heldFile = fd; }
    // The first module refused, if any.
    const std::optional<QString>& moduleRefusal() const { return m_moduleRefusal; }
    // jq_next, from which a cut-off step returns an invalid value without message.
    jv next();
    // What the thread allocates between these is neither counted nor followed (work whose memory
    // outlives the run); what it frees is still given back to the count when it was counted.
    void pause() { m_paused = true; }
    void resume() { m_paused = false; }
    bool isPaused() const { return m_paused; }
    // Bytes the run holds outside jq (its collected output), or gives back (negative).
    void addOutsideBytes(qint64 bytes);

    // The input's values are built outside jq, between beginDocuments() and endDocuments(), on the
    // run's thread and on the threads that read the input side by side (DocumentBuildScope). They
    // may outlive the run (in the window's cache), so their blocks are counted, net of what the
    // building frees, but never followed; the text jq makes of a number the first time it prints
    // it is counted the same way. They stay counted until the run ends. Once the runs would pass
    // the budget the building is refused: the readers stop at their next value
    // (refusesDocumentsHere()) and the run ends with documentsTooLargeMessage(); a number's text
    // made while jq runs stops the run as any other growth.
    void beginDocuments();
    void endDocuments();
    bool documentsRefused() const { return m_documentsRefused.load(std::memory_order_relaxed); }
    // What the input's values hold by the count: those built in this run, those it took over
    // (countDocuments) and the numbers' texts made while it ran.
    qint64 documentBytes() const { return m_documentBytes.load(std::memory_order_relaxed); }
    // Values built before this run (a window's cache), with what they were counted at then.
    void countDocuments(qint64 bytes);
    // A change of the values' blocks by `delta` bytes, from any thread building them; the
    // calling thread's changes are added to the count a megabyte at a time, or now by
    // flushDocumentBytes().
    void documentsChanged(qint64 delta);
    void flushDocumentBytes();
    // Whether the blocks made on the run's thread from now on are the input's values (a number's
    // text); returns what it was.
    bool swapDocumentMode(bool on);
    // Whether the run holds its input's values for its whole length (built before jq ran, or
    // taken from the cache): then the texts of their numbers count with them. The values of an
    // input read a document at a time are the run's own, and their texts are left uncounted, as
    // they are freed with them.
    void setKeepsDocuments(bool keeps) { m_keepsDocuments = keeps; }
    bool keepsDocuments() const { return m_keepsDocuments; }
    // The run whose input values the calling thread builds now, if any.
    static RunMemory* documentBuilder();
    // The values the calling thread builds are refused from now on (their reading found too
    // little room to go on); nothing outside such a building.
    static void refuseDocumentsHere();
    // Whether the values the calling thread builds are refused, or the run that reads them one at
    // a time is stopped: the reader stops.
    static bool refusesDocumentsHere();
    // The error text of a run whose input's values would pass the budget.
    static QString documentsTooLargeMessage();
    // How many more bytes the runs may hold before they reach the budget.
    qint64 room() const;
    // Whether `fits()` holds, after waitForStoppedRuns() unless this run is stopped itself (runs
    // never wait for each other); and so for room for `bytes` more (on the run's thread).
    bool waitUntil(const std::function<bool()>& fits);
    bool waitForRoom(qint64 bytes);
    // The run's own code found no room for what it holds outside jq: jq is halted and the
    // run ends as over the budget.
    void stopOverBudget() { requestHalt(Stop::overBudget); }
    Stop stop() const { return m_stop.load(std::memory_order_relaxed); }
    // Whether a step or the compile was cut off (left by a jump, not ended by a halt): what its
    // frames held was never given back.
    bool wasCutOff() const { return m_cutOff; }
    // The most this run held at once.
    qint64 peakBytes() const { return m_peak; }
    // What this run holds now by the count (its input's values not included).
    qint64 heldBytes() const { return m_shared + m_local; }

    // The share of physical memory that runs may hold together: a quarter of the machine's
    // memory, or of the limit of the process's memory control group (cgroupMemoryLimit) when that
    // is lower.
    static qint64 defaultBudget();
    // The budget in force: the one set here, else KESTRUM_RUN_MEMORY_MB, else defaultBudget().
    static qint64 budget();
    // For tests: another budget (0: back to the default).
    static void setBudget(qint64 bytes);
    // What watched runs hold now, all threads together, with what the system jq runs hold.
    static qint64 bytesInUse();
    // Runs that were stopped give their memory back only as they end, which for a large result
    // takes seconds. Whether any still holds some; and whether `fits()` holds, after waiting
    // (polling `cancelled`) while it does not and stopped runs still hold memory. A run that would
    // fail for the budget waits so, instead of failing for memory it is about to have.
    static bool stoppedRunsHoldMemory();
    static bool waitForStoppedRuns(const std::function<bool()>& fits, const std::atomic<bool>& cancelled);
    // Bytes the system jq runs hold against the budget (the output collected from them, and their
    // processes' memory past what their inputs allow), or give back (negative): counted with the
    // watched runs', so that the runs of both engines share one budget.
    static void countSubprocessBytes(qint64 delta);
    // For tests: the most bytesInUse() was since the last resetPeakBytesInUse() (to within a
    // megabyte per running run).
    static qint64 peakBytesInUse();
    static void resetPeakBytesInUse();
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
    enum class Site { fresh, stack, regrowth };
    // Whether `block` is jq's execution stack.
    bool isStack(const void* block) const;
    // Ends the work (cut off or halted) when `bytes` more would take the runs past the budget,
    // or, in a compile, after a cancel. For the stack, `bytes` is its growth and `newSize` its
    // new size.
    void beforeGrowth(size_t bytes, Site site, size_t newSize = 0);
    // malloc failed: cuts the work off when it can, else returns (and jq aborts as it would).
    void cutOffOrGoOn();
    // A block jq took (counted and followed, unless paused), or gives back (subtracted when it
    // was followed). `block` may be null.
    void took(void* block);
    void gives(void* block);
    void enterCallback() { ++m_callbackDepth; }
    void leaveCallback() { --m_callbackDepth; }
    void onSignal();
    bool jqHalting() const { return m_jqHalting; }
    void setJQHalting(bool halting) { m_jqHalting = halting; }

private:
    enum class Landing { none, compile, next };

    static void* onOwnThread(void* self);

    void counted(qint64 delta);
    void requestHalt(Stop reason);
    // The run was stopped: what it holds goes back as it ends.
    void markStopped();
    // jq's execution stack's block, when there is one and jq's state is laid out as expected.
    const void* stackBlock() const;
    bool mayCutOff() const;
    // Cuts off when jq's state allows, else halts.
    void end(Stop reason);
    [[noreturn]] void cutOff(Stop reason);
    qint64 total() const;

    // The followed blocks: an open-addressed set of pointers (null: an empty slot).
    bool follow(void* block);
    bool unfollow(void* block);
    size_t slotOf(const void* block) const;
    void growFollowed();
    // Frees the blocks still followed (unless they are left to the exit) and the set itself.
    void freeFollowed();

    jq_state* m_jq = nullptr;
    const std::atomic<bool>& m_cancelled;
    qint64 m_budget;
    qint64 m_stackLimit;
    // Whether jq's state is laid out as this build expects (checked by watch()); without it
    // the run is never cut off (only halted) and its stack is not bounded.
    bool m_knowsState = false;
    std::jmp_buf m_jump;
    volatile Landing m_landing = Landing::none;
    volatile bool m_jqHalting = false;
    bool m_cutOff = false;
    // Whether jq is compiling now; the operators of the texts the compile has read so far, and
    // the first module refused.
    bool m_compiling = false;
    qint64 m_compiledOperators = 0;
    std::optional<QString> m_moduleRefusal;
    int m_heldFile = -1;
    bool m_paused = false;
    // Whether the blocks made on the run's thread now are the input's values (building them, or
    // a number's text), and whether the values are being built.
    bool m_documentMode = false;
    bool m_buildingDocuments = false;
    bool m_keepsDocuments = false;
    std::atomic<bool> m_documentsRefused{false};
    std::atomic<qint64> m_documentBytes{0};
    bool m_leavesBlocksToExit = false;
    int m_callbackDepth = 0;
    std::atomic<bool> m_halting{false};
    // Whether this run is among the stopped runs that still hold memory.
    std::atomic<bool> m_countedStopped{false};
    std::atomic<Stop> m_stop{Stop::none};
    // The work and what came out of it, for runOnOwnThread().
    const std::function<void()>* m_work = nullptr;
    std::exception_ptr m_failure;
    void** m_followed = nullptr;
    size_t m_followedSlots = 0;
    size_t m_followedCount = 0;
    // Counted bytes: the part already added to the shared total, and the rest.
    qint64 m_shared = 0;
    qint64 m_local = 0;
    qint64 m_peak = 0;
};

// Makes the calling thread (one that reads a run's input side by side with the run's thread)
// build the input's values for `run` (RunMemory::documentBuilder() of the thread that started it;
// null: for no run), counted as the run's own building is. The building the thread was in before
// (the run's own thread, when it reads a piece itself) is its building again afterwards.
class DocumentBuildScope {
public:
    explicit DocumentBuildScope(RunMemory* run);
    ~DocumentBuildScope();
    DocumentBuildScope(const DocumentBuildScope&) = delete;
    DocumentBuildScope& operator=(const DocumentBuildScope&) = delete;

private:
    RunMemory* m_run;
    // The building the thread was in before, if any: it goes on after the scope.
    RunMemory* m_outer;
};

// Memory of the run's own, made by our code, that its values are read from or gathered in: a
// text read or copied for the reading, a parser's index, the list values wait in. It counts with
// the values being built while it is held (with the run's own memory when no values are being
// built): a run's resident memory is what it built and what it built it with. Past the budget
// the building is refused, or the run stopped, as for the values themselves. Outside a run,
// nothing is counted.
class MemoryCharge {
public:
    MemoryCharge();
    explicit MemoryCharge(qint64 bytes) : MemoryCharge() { set(bytes); }
    ~MemoryCharge() { set(0); }
    MemoryCharge(const MemoryCharge&) = delete;
    MemoryCharge& operator=(const MemoryCharge&) = delete;

    // Counts `bytes` from now on, in place of what was counted before (called for every value a
    // list takes, so the unchanged case stays here).
    void set(qint64 bytes) {
        if (bytes != m_bytes)
            change(bytes);
    }
    // Counts what `list` has room for, as a list being gathered holds it.
    template <class T> void setToCapacityOf(const std::vector<T>& list) {
        set(qint64(list.capacity() * sizeof(T)));
    }
    qint64 bytes() const { return m_bytes; }
    // Whether `bytes` more would still fit in the budget (always outside a run).
    bool fits(qint64 bytes) const;
    // The charge stays counted with the values after this charge is gone: memory they keep.
    void keep() { m_bytes = 0; }

private:
    void change(qint64 bytes);

    RunMemory* m_documents;
    RunMemory* m_run;
    qint64 m_bytes = 0;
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
