#pragma once

#include <QObject>

#include <functional>

// Runs work on the main thread after a delay. The document window's debounce goes through
// it, so tests can put a manual clock in its place.
class DelayScheduler {
public:
    using Cancel = std::function<void()>;
    virtual ~DelayScheduler() = default;
    // Schedules `work`; calling the returned function before the delay ends drops it.
    virtual Cancel schedule(int delayMs, std::function<void()> work) = 0;
};

// The real scheduler: a single-shot timer owned by `context`, so nothing fires after it is gone.
class TimerDelayScheduler final : public DelayScheduler {
public:
    explicit TimerDelayScheduler(QObject* context) : m_context(context) {}
    Cancel schedule(int delayMs, std::function<void()> work) override;

private:
    QObject* m_context;
};
