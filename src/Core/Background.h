#pragma once

#include <QFuture>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

namespace async_detail {
// Work that receives its promise, with whatever it throws stored as the promise's failure.
template <class T, class Work> auto guarded(Work work) {
    return [work = std::move(work)](QPromise<T>& promise) mutable {
        try {
            work(promise);
        } catch (...) {
            promise.setException(std::current_exception());
        }
    };
}
} // namespace async_detail

// For work that waits on other asynchronous operations (awaitOutcome): a thread of its own, so a
// wait never holds a pool thread that the awaited work may itself need.
template <class T, class Work> QFuture<T> runOnOwnThread(Work work) {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    auto future = promise->future();
    std::thread([promise, work = async_detail::guarded<T>(std::move(work))]() mutable {
        work(*promise);
        promise->finish();
    }).detach();
    return future;
}

template <class T, class Work> QFuture<T> runInBackground(Work work) {
    return QtConcurrent::run(async_detail::guarded<T>(std::move(work)));
}
