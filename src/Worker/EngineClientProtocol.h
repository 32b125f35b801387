#pragma once

#include <QFuture>
#include <QJsonObject>
#include <QString>
#include <exception>
#include <functional>
#include <stdexcept>

// A failure of the engine worker or of the method it ran; what() is the user-facing description (UTF-8).
class EngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The worker has the model's files but they do not load; fetching them again may cure it.
class DamagedModelError : public EngineError {
public:
    using EngineError::EngineError;
};

// The worker process ended while the request ran: it crashed, or was killed.
class EngineStoppedError : public EngineError {
public:
    using EngineError::EngineError;
};

template <class Failure> bool isFailureOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Failure&) {
        return true;
    } catch (...) {
        return false;
    }
}

inline bool isDamagedModel(const std::exception_ptr& failure) {
    return isFailureOf<DamagedModelError>(failure);
}

inline bool isEngineStopped(const std::exception_ptr& failure) {
    return isFailureOf<EngineStoppedError>(failure);
}

// Called on the client's own thread for each progress event of a request.
using EngineProgressHandler = std::function<void(const QJsonObject& event)>;

// Requests to the orlavine-engine worker, as the model runtimes see them.
class EngineClientProtocol {
public:
    virtual ~EngineClientProtocol() = default;
    // Callable from any thread. Fails with EngineError (DamagedModelError when the worker says so);
    // cancelling the future cancels the request.
    virtual QFuture<QJsonObject> request(const QString& method, const QJsonObject& params,
                                         EngineProgressHandler progress = {}) = 0;
};
