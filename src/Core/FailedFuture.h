#pragma once

#include <QFuture>
#include <QPromise>
#include <exception>
#include <type_traits>

// A finished future holding a failure, for operations that fail before any work starts.
template <class T, class Error> QFuture<T> makeFailedFuture(const Error& error) {
    QPromise<T> promise;
    promise.start();
    if constexpr (std::is_same_v<Error, std::exception_ptr>)
        promise.setException(error);
    else
        promise.setException(std::make_exception_ptr(error));
    promise.finish();
    return promise.future();
}
