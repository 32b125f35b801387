#pragma once

// How asynchronous work is written in Orlavine.
//
// - An asynchronous operation returns QFuture<T>. It fails by storing an exception of the operation's
//   documented error type, and is cancelled by the consumer through QFuture::cancel(); the producer
//   (a QPromise) checks isCanceled() between steps and stops quietly. An operation that has nothing to
//   do returns QtFuture::makeReadyFuture().
// - runInBackground / SerialQueue::run start work off the main thread. The work receives its QPromise<T>&
//   and returns the result through addResult; an exception it throws becomes the future's failure.
// - deliver() hands the outcome to a handler on the context object's thread (the main thread for any
//   QObject living there). The context is held weakly: when it is destroyed first, nothing is delivered.
// - runOnMain() posts a short task to a context object's thread.

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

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

// Calls handler(Outcome<T>) on context's thread once the future has finished, unless context is gone.
// Must be called on context's thread.
template <class T, class Handler> void deliver(QFuture<T> future, QObject* context, Handler handler) {
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, handler = std::move(handler)]() mutable {
                         handler(Outcome<T>::fromFuture(watcher->future()));
                         watcher->deleteLater();
                     });
    watcher->setFuture(future);
}

template <class Task> void runOnMain(QObject* context, Task task) {
    QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
}

namespace async_detail {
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

// Work submitted here runs one item at a time, in submission order, on one thread of its own.
// (A thread pool would not do: waiting on a pool's future may run the work on the waiting thread.)
class SerialQueue {
public:
    SerialQueue() : m_thread([this] { drain(); }) {}
    ~SerialQueue() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    template <class T, class Work> QFuture<T> run(Work work) {
        auto promise = std::make_shared<QPromise<T>>();
        auto future = promise->future();
        auto guardedWork = std::make_shared<decltype(async_detail::guarded<T>(std::move(work)))>(
            async_detail::guarded<T>(std::move(work)));
        auto job = [promise, guardedWork] {
            promise->start();
            if (!promise->isCanceled())
                (*guardedWork)(*promise);
            promise->finish();
        };
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
        return future;
    }

private:
    void drain() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            auto job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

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

// An operation made of asynchronous steps, each started once the one before has ended, so no thread waits
// while a step runs. Cancelling the operation's future cancels the step under way and ends the operation
// at once. Create with make(); a step's handler receives the chain and the step's outcome.
template <class T> class StepChain : public std::enable_shared_from_this<StepChain<T>> {
public:
    static std::shared_ptr<StepChain> make() {
        std::shared_ptr<StepChain> chain(new StepChain);
        chain->m_promise.start();
        whenCancelled(chain->m_promise.future(), [weak = std::weak_ptr<StepChain>(chain)] {
            if (auto alive = weak.lock())
                alive->stop();
        });
        return chain;
    }

    QFuture<T> future() { return m_promise.future(); }

    // Calls next(chain, Outcome<U>) on the step thread once step has ended, unless the operation has
    // been cancelled by then.
    template <class U, class Next> void await(QFuture<U> step, Next next) {
        {
            std::lock_guard lock(m_mutex);
            m_cancelStep = [step]() mutable { step.cancel(); };
        }
        // A cancellation that came before the step was recorded has not seen it.
        if (m_promise.isCanceled()) {
            step.cancel();
            return;
        }
        auto advance = [self = this->shared_from_this(), step, next = std::move(next)]() mutable {
            {
                std::lock_guard lock(self->m_mutex);
                self->m_cancelStep = {};
            }
            if (self->m_promise.isCanceled())
                return;
            try {
                next(*self, Outcome<U>::fromFuture(step));
            } catch (...) {
                self->fail(std::current_exception());
            }
        };
        auto* context = async_detail::stepContext();
        step.then(context, [advance](const QFuture<U>&) mutable { advance(); })
            .onCanceled(context, [advance]() mutable { advance(); });
    }

    template <class... Value> void succeed(Value&&... value) {
        endOnce([&] {
            if constexpr (sizeof...(Value) > 0)
                m_promise.addResult(std::forward<Value>(value)...);
        });
    }

    void fail(const std::exception_ptr& error) {
        endOnce([&] { m_promise.setException(error); });
    }

    void cancel() {
        endOnce([&] { m_promise.future().cancel(); });
    }

private:
    StepChain() = default;

    void stop() {
        std::function<void()> cancelStep;
        {
            std::lock_guard lock(m_mutex);
            cancelStep = std::exchange(m_cancelStep, {});
        }
        if (cancelStep)
            cancelStep();
        endOnce([] {});
    }

    // Finishing a promise a second time runs its continuation again, so the first ending is the only one.
    template <class Settle> void endOnce(Settle settle) {
        if (m_ended.exchange(true))
            return;
        settle();
        m_promise.finish();
    }

    QPromise<T> m_promise;
    std::atomic<bool> m_ended = false;
    std::mutex m_mutex;
    std::function<void()> m_cancelStep;
};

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

// One run of an operation for everyone who asks while it runs, such as one model preparation at a time:
// the first request starts it, later ones join it. Each caller gets a future of its own, so a caller that
// cancels leaves the shared run alone. A run that ends cancelled cancels its callers' futures, or fails
// them with `whenCancelled` when one is given. Safe to use from any thread.
class SingleFlight {
public:
    explicit SingleFlight(std::exception_ptr whenCancelled = nullptr)
        : m_state(std::make_shared<State>(std::move(whenCancelled))) {}

    bool isRunning() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->running;
    }

    // Calls start() (outside the lock) for a QFuture<void> of a new run unless one is in flight.
    template <class Start> QFuture<void> join(Start start) {
        auto waiter = std::make_shared<QPromise<void>>();
        waiter->start();
        auto future = waiter->future();
        {
            std::lock_guard lock(m_state->mutex);
            m_state->waiters.push_back(std::move(waiter));
            if (m_state->running)
                return future;
            m_state->running = true;
        }
        QFuture<void> run;
        try {
            run = start();
        } catch (...) {
            run = makeFailedFuture<void>(std::current_exception());
        }
        auto finish = [state = m_state, run] { state->finish(run); };
        run.then(QtFuture::Launch::Sync, [finish](const QFuture<void>&) { finish(); }).onCanceled(finish);
        return future;
    }

private:
    struct State {
        explicit State(std::exception_ptr whenCancelled) : whenCancelled(std::move(whenCancelled)) {}

        void finish(const QFuture<void>& run) {
            auto outcome = Outcome<void>::fromFuture(run);
            std::vector<std::shared_ptr<QPromise<void>>> finished;
            {
                std::lock_guard lock(mutex);
                finished.swap(waiters);
                running = false;
            }
            for (auto& waiter : finished) {
                if (outcome.hasError())
                    waiter->setException(outcome.error());
                else if (outcome.isCancelled() && whenCancelled)
                    waiter->setException(whenCancelled);
                else if (outcome.isCancelled())
                    waiter->future().cancel();
                waiter->finish();
            }
        }

        const std::exception_ptr whenCancelled;
        std::mutex mutex;
        bool running = false;
        std::vector<std::shared_ptr<QPromise<void>>> waiters;
    };

    std::shared_ptr<State> m_state;
};
