#pragma once

// Shared pieces of the benchmarks that drive real windows on the offscreen platform.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QWidget>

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

} // namespace guibench
