#pragma once

#include "Core/Outcome.h"
#include "Core/WhenCancelled.h"

#include <QFuture>
#include <QPromise>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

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

// Ends the chain with the outcome of a step that did not succeed, and says whether it did: a failure fails
// the chain, a cancellation cancels it, or fails it with `whenCancelled` when one is given.
template <class T, class U>
bool endedBy(StepChain<T>& chain, const Outcome<U>& outcome,
             const std::exception_ptr& whenCancelled = nullptr) {
    if (outcome.isCancelled() && whenCancelled)
        chain.fail(whenCancelled);
    else if (outcome.isCancelled())
        chain.cancel();
    else if (outcome.hasError())
        chain.fail(outcome.error());
    return !outcome.hasValue();
}
