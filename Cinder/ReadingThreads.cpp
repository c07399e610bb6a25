#include "Cinder/ReadingThreads.h"

#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// One kept thread: it runs the jobs handed to it, one at a time.
class KeptThread {
public:
    KeptThread() : m_thread([this] { loop(); }) { m_thread.detach(); }

    void start(std::function<void()> job) {
        {
            const std::lock_guard guard(m_lock);
            m_job = std::move(job);
        }
        m_wake.notify_one();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock guard(m_lock);
                m_wake.wait(guard, [this] { return bool(m_job); });
                job = std::move(m_job);
                m_job = nullptr;
            }
            job();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::function<void()> m_job;
    std::thread m_thread;
};

// The kept threads, made as readings first need them, never destroyed (they wait for work until
// the process ends). One reading or trim uses them at a time.
struct Pool {
    std::mutex inUse;
    std::mutex growing;
    std::vector<KeptThread*> threads;

    // At least `count` threads, as far as they can be made.
    size_t grow(size_t count) {
        const std::lock_guard guard(growing);
        try {
            while (threads.size() < count)
                threads.push_back(new KeptThread);
        } catch (const std::system_error&) {
            // No thread to spare: the ones there are serve.
        }
        return threads.size();
    }
};

std::atomic<Pool*> g_pool{nullptr};

Pool& pool() {
    // A forked child has none of its parent's threads (nor, maybe, its locks' owners): it makes a
    // pool of its own when it first reads; the parent's is left as it is. Nothing is allocated
    // in the fork itself.
    static const bool watchesForks = pthread_atfork(nullptr, nullptr, [] { g_pool.store(nullptr); }) == 0;
    (void)watchesForks;
    Pool* kept = g_pool.load();
    if (!kept) {
        Pool* made = new Pool;
        if (g_pool.compare_exchange_strong(kept, made))
            kept = made;
        else
            delete made;
    }
    return *kept;
}

// Runs work(k) for each k in [0, count) on `threads` (one each) and waits for all here.
void runOn(const std::vector<KeptThread*>& threads, size_t count, const std::function<void(size_t)>& work) {
    std::latch done{std::ptrdiff_t(count)};
    for (size_t k = 0; k < count; ++k)
        threads[k]->start([&work, &done, k] {
            work(k);
            done.count_down();
        });
    done.wait();
}

} // namespace

void ReadingThreads::run(size_t count, const std::function<void(size_t)>& work) {
    if (count == 0)
        return;
    if (count == 1) {
        work(0);
        return;
    }
    Pool& kept = pool();
    std::unique_lock reading(kept.inUse, std::try_to_lock);
    if (reading.owns_lock() && count <= kMostThreads && kept.grow(count) >= count) {
        runOn(kept.threads, count, work);
        return;
    }
    if (reading.owns_lock())
        reading.unlock();
    // Another reading has the kept threads: this one makes its own.
    std::vector<std::thread> threads;
    try {
        for (size_t k = 1; k < count; ++k)
            threads.emplace_back([&work, k] { work(k); });
    } catch (const std::system_error&) {
        // No thread to spare: the pieces without one are read here.
    }
    for (size_t k = threads.size() + 1; k < count; ++k)
        work(k);
    work(0);
    for (std::thread& thread : threads)
        thread.join();
}

namespace {

// Frees a large block into the calling thread's arena, which trims its top.
void trimOwnArena() {
#ifdef __GLIBC__
    // Below the mmap threshold, and large enough that freeing it trims the arena's top.
    constexpr size_t kBlock = 96 * 1024;
    // Through a volatile pointer: the compiler would drop a block nothing uses.
    void* volatile block = malloc(kBlock);
    free(block);
#endif
}

} // namespace

void ReadingThreads::trimArenas() {
    Pool& kept = pool();
    const std::lock_guard reading(kept.inUse);
    runOn(kept.threads, kept.threads.size(), [](size_t) { trimOwnArena(); });
    // A thread made now takes the arena a thread left last (a run's own thread, which has
    // ended): its top goes too.
    try {
        std::thread(trimOwnArena).join();
    } catch (const std::system_error&) {
        // No thread to spare: that arena keeps its top until its next large free.
    }
}
