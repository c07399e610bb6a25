#include "Kestrum/Platform/ThreadPools.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace {

QList<QThreadPool*>& madePools() {
    static QList<QThreadPool*> pools;
    return pools;
}

// When the application object goes, work still running (a cancelled run finishing its current
// step, a file read) gets a moment to end, so no thread is cut off inside libjq or a file
// while the process exits. A run deep in one long builtin call is not waited for long.
void waitForPoolsAtExit() {
    QDeadlineTimer deadline(ThreadPools::kExitWaitMs);
    for (QThreadPool* pool : madePools())
        pool->waitForDone(int(std::max<qint64>(0, deadline.remainingTime())));
}

QThreadPool* makePool(int threads, QThread::Priority priority) {
    auto* pool = new QThreadPool;
    pool->setMaxThreadCount(threads);
    pool->setThreadPriority(priority);
    if (madePools().isEmpty())
        qAddPostRoutine(waitForPoolsAtExit);
    madePools().append(pool);
    return pool;
}

} // namespace

QThreadPool& ThreadPools::runPool() {
    static QThreadPool* pool =
        makePool(std::max(8, QThread::idealThreadCount() * 2), QThread::NormalPriority);
    return *pool;
}

QThreadPool& ThreadPools::utilityPool() {
    static QThreadPool* pool = makePool(std::max(2, QThread::idealThreadCount() / 2), QThread::LowPriority);
    return *pool;
}

QThreadPool& ThreadPools::highlightPool() {
    static QThreadPool* pool =
        makePool(std::max(2, QThread::idealThreadCount() / 2), QThread::NormalPriority);
    return *pool;
}
