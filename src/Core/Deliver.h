#pragma once

#include "Core/Outcome.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <utility>

// Calls handler(Outcome<T>) on context's thread once the future has finished, unless context is gone:
// the context is held weakly, so when it is destroyed first nothing is delivered. Must be called on
// context's thread.
template <class T, class Handler> void deliver(QFuture<T> future, QObject* context, Handler handler) {
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, handler = std::move(handler)]() mutable {
                         handler(Outcome<T>::fromFuture(watcher->future()));
                         watcher->deleteLater();
                     });
    watcher->setFuture(future);
}

// Posts a short task to context's thread.
template <class Task> void runOnMain(QObject* context, Task task) {
    QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
}
