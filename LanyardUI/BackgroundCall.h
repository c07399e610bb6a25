#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <functional>

namespace LanyardUI {

// The one queue of the views' keyring work: jobs run off the main thread, one at a time and
// in the order they were asked for, so a secret written by an editor that has just closed is
// never written after the deletion that followed it.
inline QThreadPool& keyringQueue() {
    // Never destroyed: the process must not wait at exit for a keyring that does not answer.
    static QThreadPool* queue = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(1);
        made->setExpiryTimeout(-1);
        return made;
    }();
    return *queue;
}

// Runs `work` on the keyring queue (keyring calls may wait on an unlock prompt) and then
// `apply` with its result on the main thread, only if `receiver` still exists there.
template <typename Result>
void runInBackground(QObject* receiver, std::function<Result()> work, std::function<void(Result)> apply) {
    QPointer<QObject> guard(receiver);
    keyringQueue().start([guard, work = std::move(work), apply = std::move(apply)] {
        Result result = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, apply, result = std::move(result)] {
                if (guard)
                    apply(result);
            },
            Qt::QueuedConnection);
    });
}

} // namespace LanyardUI
