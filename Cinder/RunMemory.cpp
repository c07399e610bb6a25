#include "Cinder/RunMemory.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <malloc.h>
#include <unistd.h>

extern "C" void __real_jq_halt(jq_state* jq, jv exitCode, jv message);
extern "C" void __real_jq_start(jq_state* jq, jv input, int flags);

namespace {

thread_local RunMemory* t_run = nullptr;

std::atomic<qint64> g_inUse{0};
std::atomic<qint64> g_budgetOverride{0};

// A thread adds its count to the shared total in steps of this size, so an allocation costs
// no shared write; the total is off by less than this per running run.
constexpr qint64 kShareStep = 1 << 20;

int interruptSignal() {
    return SIGRTMIN + 4;
}

void onInterruptSignal(int) {
    const int savedErrno = errno;
    if (RunMemory* run = t_run)
        run->onSignal();
    errno = savedErrno;
}

std::once_flag g_signalInstalled;

void installInterruptSignal() {
    std::call_once(g_signalInstalled, [] {
        struct sigaction action {};
        action.sa_handler = onInterruptSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(interruptSignal(), &action, nullptr);
    });
}

qint64 physicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    qint64 bytes = pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : qint64(4) << 30;
    // A container's memory limit is the machine this process really has.
    QFile limitFile(QStringLiteral("/sys/fs/cgroup/memory.max"));
    if (limitFile.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const qint64 limit = limitFile.read(64).trimmed().toLongLong(&ok);
        if (ok && limit > 0)
            bytes = std::min(bytes, limit);
    }
    return bytes;
}

qint64 configuredBudget() {
    static const qint64 budget = [] {
        bool ok = false;
        const qint64 megabytes = qEnvironmentVariable("KESTRUM_RUN_MEMORY_MB").toLongLong(&ok);
        return ok && megabytes > 0 ? megabytes << 20 : RunMemory::defaultBudget();
    }();
    return budget;
}

size_t blockSize(void* block) {
    return block ? malloc_usable_size(block) : 0;
}

} // namespace

RunMemory::RunMemory(jq_state* jq, const std::atomic<bool>& cancelled)
    : m_jq(jq), m_cancelled(cancelled), m_outer(t_run), m_budget(budget()) {
    installInterruptSignal();
    t_run = this;
}

RunMemory::~RunMemory() {
    t_run = m_outer;
    g_inUse.fetch_sub(m_shared, std::memory_order_relaxed);
}

jv RunMemory::next() {
    if (setjmp(m_jump) != 0) {
        m_inNext = false;
        return jv_invalid();
    }
    m_inNext = true;
    const jv result = jq_next(m_jq);
    m_inNext = false;
    return result;
}

void RunMemory::addOutsideBytes(qint64 bytes) {
    counted(bytes);
}

qint64 RunMemory::room() const {
    return std::max<qint64>(m_budget - total(), 0);
}

qint64 RunMemory::defaultBudget() {
    return physicalMemory() / 4;
}

qint64 RunMemory::budget() {
    const qint64 set = g_budgetOverride.load(std::memory_order_relaxed);
    return set > 0 ? set : configuredBudget();
}

void RunMemory::setBudget(qint64 bytes) {
    g_budgetOverride.store(std::max<qint64>(bytes, 0), std::memory_order_relaxed);
}

qint64 RunMemory::bytesInUse() {
    return g_inUse.load(std::memory_order_relaxed);
}

QString RunMemory::overBudgetMessage() {
    return QStringLiteral("jq: error: the filter needed more memory than Kestrum allows for runs (%1 MB), "
                          "so it was stopped")
        .arg(budget() >> 20);
}

void RunMemory::interrupt(pthread_t thread) {
    pthread_kill(thread, interruptSignal());
}

RunMemory* RunMemory::current() {
    return t_run;
}

qint64 RunMemory::total() const {
    return g_inUse.load(std::memory_order_relaxed) + m_local;
}

void RunMemory::beforeGrowth(size_t bytes) {
    if (total() + qint64(std::min<size_t>(bytes, size_t(1) << 62)) > 2 * m_budget)
        cutOff();
}

void RunMemory::counted(qint64 delta) {
    m_local += delta;
    if (m_local >= kShareStep || m_local <= -kShareStep) {
        g_inUse.fetch_add(m_local, std::memory_order_relaxed);
        m_shared += m_local;
        m_local = 0;
    }
    if (delta <= 0)
        return;
    m_peak = std::max(m_peak, m_shared + m_local);
    if (m_cancelled.load(std::memory_order_relaxed))
        requestHalt(Stop::cancelled);
    else if (total() >= m_budget)
        requestHalt(Stop::overBudget);
}

bool RunMemory::isStack(const void* block) const {
    // The stack is the block jq_start makes last from nothing, after its reset has freed the
    // previous run's values (whose own reallocs from nothing come first), and then regrown in
    // place of itself.
    return block ? block == m_stackBlock : m_starting;
}

void RunMemory::stackMoved(void* block) {
    m_stackBlock = block;
    m_stackBytes = qint64(blockSize(block));
}

void RunMemory::beforeStart() {
    counted(-m_stackBytes);
    m_stackBlock = nullptr;
    m_stackBytes = 0;
    m_starting = true;
}

void RunMemory::onSignal() {
    if (m_inNext && m_cancelled.load(std::memory_order_relaxed))
        requestHalt(Stop::cancelled);
}

// Runs on the run's thread, from an allocation or from the signal handler; both may meet, so
// the first one in wins and the other returns.
void RunMemory::requestHalt(Stop reason) {
    if (m_halting.exchange(true))
        return;
    m_stop.store(reason, std::memory_order_relaxed);
    // jq halting itself right now (halt, halt_error) ends the step just the same.
    if (m_jqHalting || jq_halted(m_jq))
        return;
    __real_jq_halt(m_jq, jv_invalid(), jv_invalid());
}

void RunMemory::cutOff() {
    if (!m_inNext || m_callbackDepth > 0)
        return; // no way out from here: the allocation goes ahead and is counted
    m_halting.store(true);
    m_stop.store(Stop::overBudget, std::memory_order_relaxed);
    std::longjmp(m_jump, 1);
}

// The wraps of libjq's allocator (its own versions abort the process when malloc fails).
extern "C" {
void* __real_jv_mem_alloc(size_t size);
void* __real_jv_mem_alloc_unguarded(size_t size);
void* __real_jv_mem_calloc(size_t count, size_t size);
void* __real_jv_mem_realloc(void* block, size_t size);
void __real_jv_mem_free(void* block);
char* __real_jv_mem_strdup(const char* text);

void* __wrap_jv_mem_alloc(size_t size) {
    RunMemory* run = t_run;
    if (!run)
        return __real_jv_mem_alloc(size);
    run->beforeGrowth(size);
    void* block = malloc(size);
    if (!block) {
        run->cutOffOrGoOn();
        return __real_jv_mem_alloc(size);
    }
    run->counted(qint64(blockSize(block)));
    return block;
}

void* __wrap_jv_mem_alloc_unguarded(size_t size) {
    RunMemory* run = t_run;
    if (!run)
        return __real_jv_mem_alloc_unguarded(size);
    run->beforeGrowth(size);
    void* block = malloc(size);
    run->counted(qint64(blockSize(block)));
    return block;
}

void* __wrap_jv_mem_calloc(size_t count, size_t size) {
    RunMemory* run = t_run;
    size_t bytes = 0;
    if (!run || __builtin_mul_overflow(count, size, &bytes))
        return __real_jv_mem_calloc(count, size);
    run->beforeGrowth(bytes);
    void* block = calloc(count, size);
    if (!block) {
        run->cutOffOrGoOn();
        return __real_jv_mem_calloc(count, size);
    }
    run->counted(qint64(blockSize(block)));
    return block;
}

void* __wrap_jv_mem_realloc(void* block, size_t size) {
    RunMemory* run = t_run;
    if (!run)
        return __real_jv_mem_realloc(block, size);
    const size_t before = blockSize(block);
    if (size > before)
        run->beforeGrowth(size - before);
    const bool stack = run->isStack(block);
    void* moved = realloc(block, size);
    if (!moved && size != 0) {
        run->cutOffOrGoOn();
        return __real_jv_mem_realloc(block, size);
    }
    run->counted(qint64(blockSize(moved)) - qint64(before));
    if (stack)
        run->stackMoved(moved);
    return moved;
}

void __wrap_jv_mem_free(void* block) {
    if (RunMemory* run = t_run; run && block)
        run->counted(-qint64(blockSize(block)));
    __real_jv_mem_free(block);
}

char* __wrap_jv_mem_strdup(const char* text) {
    RunMemory* run = t_run;
    if (!run)
        return __real_jv_mem_strdup(text);
    run->beforeGrowth(strlen(text) + 1);
    char* copy = strdup(text);
    if (!copy) {
        run->cutOffOrGoOn();
        return __real_jv_mem_strdup(text);
    }
    run->counted(qint64(blockSize(copy)));
    return copy;
}

// A new input's start: jq frees the execution stack with plain free() and makes a new one.
void __wrap_jq_start(jq_state* jq, jv input, int flags) {
    RunMemory* run = t_run;
    if (run)
        run->beforeStart();
    __real_jq_start(jq, input, flags);
    if (run)
        run->afterStart();
}

// jq's own halt and halt_error; a stop may have halted jq a moment before.
void __wrap_jq_halt(jq_state* jq, jv exitCode, jv message) {
    RunMemory* run = t_run;
    if (!run) {
        __real_jq_halt(jq, exitCode, message);
        return;
    }
    run->setJQHalting(true);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (jq_halted(jq)) {
        jv_free(exitCode);
        jv_free(message);
    } else {
        __real_jq_halt(jq, exitCode, message);
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    run->setJQHalting(false);
}
}
