#pragma once

// Shared pieces of the benchmarks that drive real windows on the offscreen platform.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace guibench {

// Milliseconds until `condition` held, with the event loop running; -1 after `timeoutMs`.
inline qint64 waitMs(const std::function<bool()>& condition, int timeoutMs = 60'000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return clock.elapsed();
}

// Runs the event loop for `ms` milliseconds.
inline void spin(int ms) {
    QElapsedTimer clock;
    clock.start();
    waitMs([&] { return clock.elapsed() >= ms; }, ms + 1000);
}

// One "a" typed into `target`.
inline void typeKey(QWidget* target) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(target, &press);
    QCoreApplication::sendEvent(target, &release);
}

// Starts or stops a profiler's recording around the part of a benchmark worth profiling: with
// KESTRUM_PERF_CONTROL naming the control pipe of `perf record --control=fifo:PIPE -D -1`,
// writes "enable" or "disable" to it; otherwise does nothing.
inline void profileSection(bool on) {
    const char* control = std::getenv("KESTRUM_PERF_CONTROL");
    if (!control || !*control)
        return;
    if (std::FILE* pipe = std::fopen(control, "w")) {
        std::fputs(on ? "enable\n" : "disable\n", pipe);
        std::fclose(pipe);
    }
}

} // namespace guibench
