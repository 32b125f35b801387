#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <utility>

namespace async_detail {
// An object on a thread of its own, for the whole process: the cancellation watchers and the chained
// steps run there, never on a pool thread nor on the thread of whoever finished a step.
QObject* stepContext();
} // namespace async_detail

// Calls onCancel on the step thread once `future` is cancelled while it runs; nothing waits in between.
// A stored failure also reads as cancelled, so onCancel must be harmless once the future has ended.
template <class T, class OnCancel> void whenCancelled(QFuture<T> future, OnCancel onCancel) {
    auto* context = async_detail::stepContext();
    QMetaObject::invokeMethod(
        context,
        [context, future, onCancel = std::move(onCancel)]() mutable {
            auto* watcher = new QFutureWatcher<T>(context);
            QObject::connect(watcher, &QFutureWatcherBase::canceled, watcher, std::move(onCancel));
            QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
            watcher->setFuture(future);
        },
        Qt::QueuedConnection);
}
