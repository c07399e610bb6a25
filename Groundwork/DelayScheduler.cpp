/*
 * Gives each scheduled work its own timer and returns a function that cancels it.
 */
#include "Groundwork/DelayScheduler.h"

#include <QPointer>
#include <QTimer>

DelayScheduler::Cancel TimerDelayScheduler::schedule(int delayMs, std::function<void()> work) {
    auto* timer = new QTimer(m_context);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, work = std::move(work)] {
        // Comes before work(), which may delete the context and this timer with it.
        timer->deleteLater();
        work();
    });
    timer->start(delayMs);
    // The guarded pointer turns null with the timer, so a late cancel does nothing.
    return [guard = QPointer<QTimer>(timer)] {
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    };
}
