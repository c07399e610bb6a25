#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <utility>

// The one road from background work back to the main thread. It is made on the main thread
// around the object that takes the result, and copied into the task. The task, on any thread,
// hands it a function that runs on the main thread only if that object is still alive when the
// call gets there: its liveness is judged on the main thread, where it is destroyed, never on
// the worker, where it could be destroyed right after the check.
template <typename Receiver> class MainThreadReturn {
public:
    explicit MainThreadReturn(Receiver* receiver) : m_receiver(receiver) {}

    // Queues `deliver(receiver)` on the main thread; `dropped()` runs there instead when the
    // receiver is gone by then (to release what the result holds, say).
    template <typename Deliver, typename Dropped = void (*)()>
    void deliver(
        Deliver deliver, Dropped dropped = [] {}) const {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [receiver = m_receiver, deliver = std::move(deliver), dropped = std::move(dropped)]() mutable {
                if (Receiver* alive = receiver.data())
                    deliver(*alive);
                else
                    dropped();
            },
            Qt::QueuedConnection);
    }

private:
    QPointer<Receiver> m_receiver;
};
