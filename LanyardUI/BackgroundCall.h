#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <functional>

namespace LanyardUI {

// Runs `work` off the main thread (keyring calls may wait on an unlock prompt) and then
// `apply` with its result on the main thread, only if `receiver` still exists there.
template <typename Result>
void runInBackground(QObject* receiver, std::function<Result()> work, std::function<void(Result)> apply) {
    QPointer<QObject> guard(receiver);
    QThreadPool::globalInstance()->start([guard, work = std::move(work), apply = std::move(apply)] {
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
