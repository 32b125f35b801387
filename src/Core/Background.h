#pragma once

#include <QFuture>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <memory>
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

template <class T, class Work> QFuture<T> runInBackground(Work work) {
    return QtConcurrent::run(async_detail::guarded<T>(std::move(work)));
}
