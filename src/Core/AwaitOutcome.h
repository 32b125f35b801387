#pragma once

#include "Core/Outcome.h"

#include <QFuture>
#include <QPromise>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

// Waits, inside a job, for another asynchronous operation to end. The job's cancellation is passed on
// to the operation, and the wait returns once the operation has stopped.
template <class T, class U> Outcome<T> awaitOutcome(QFuture<T> future, const QPromise<U>& job) {
    struct Finished {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    auto finished = std::make_shared<Finished>();
    auto markDone = [finished] {
        {
            std::lock_guard lock(finished->mutex);
            finished->done = true;
        }
        finished->changed.notify_all();
    };
    future.then(QtFuture::Launch::Sync, [markDone](QFuture<T>) { markDone(); }).onCanceled(markDone);
    {
        // The job's cancellation has no signal of its own, so it is looked at between short waits.
        std::unique_lock lock(finished->mutex);
        while (!finished->done && !job.isCanceled())
            finished->changed.wait_for(lock, std::chrono::milliseconds(10));
    }
    if (job.isCanceled())
        future.cancel();
    return Outcome<T>::fromFuture(future);
}
