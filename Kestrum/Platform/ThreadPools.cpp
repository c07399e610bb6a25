#include "Kestrum/Platform/ThreadPools.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace {
QThreadPool* makePool(int threads, QThread::Priority priority) {
    auto* pool = new QThreadPool;
    pool->setMaxThreadCount(threads);
    pool->setThreadPriority(priority);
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
