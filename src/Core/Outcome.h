#pragma once

// How asynchronous work is written in Orlavine.
//
// - An asynchronous operation returns QFuture<T>. It fails by storing an exception of the operation's
//   documented error type, and is cancelled by the consumer through QFuture::cancel(); the producer
//   (a QPromise) checks isCanceled() between steps and stops quietly. An operation that has nothing to
//   do returns QtFuture::makeReadyFuture().
// - runInBackground / SerialQueue::run start work off the main thread (Background.h, SerialQueue.h). The
//   work receives its QPromise<T>& and returns the result through addResult; an exception it throws becomes
//   the future's failure.
// - deliver() hands the outcome to a handler on the context object's thread (Deliver.h).
// - An operation made of asynchronous steps is a StepChain (StepChain.h); one shared run is a SingleFlight.

#include <QFuture>
#include <QString>
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};

// What an asynchronous operation ended with: a value, a failure or a cancellation.
template <class T> class Outcome {
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    static Outcome fromFuture(QFuture<T> future) {
        // A stored failure also marks the future cancelled, so look for it first.
        try {
            future.waitForFinished();
        } catch (...) {
            return Outcome(std::current_exception());
        }
        if (future.isCanceled())
            return Outcome(Cancelled{});
        if constexpr (std::is_void_v<T>) {
            return Outcome(std::monostate{});
        } else {
            if (future.resultCount() == 0)
                return Outcome(Cancelled{});
            return Outcome(future.result());
        }
    }

    bool hasValue() const { return std::holds_alternative<Value>(m_state); }
    bool isCancelled() const { return std::holds_alternative<Cancelled>(m_state); }
    bool hasError() const { return std::holds_alternative<std::exception_ptr>(m_state); }
    const Value& value() const { return std::get<Value>(m_state); }
    std::exception_ptr error() const { return std::get<std::exception_ptr>(m_state); }
    // Rethrows the failure so a handler can catch it by type.
    void rethrow() const { std::rethrow_exception(error()); }

private:
    explicit Outcome(Value value) : m_state(std::move(value)) {}
    explicit Outcome(std::exception_ptr error) : m_state(std::move(error)) {}
    explicit Outcome(Cancelled cancelled) : m_state(cancelled) {}

    std::variant<Value, std::exception_ptr, Cancelled> m_state;
};

// What a failure says, for log lines and shown states.
inline QString describeFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
