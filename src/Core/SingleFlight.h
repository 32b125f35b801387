#pragma once

#include "Core/FailedFuture.h"
#include "Core/Outcome.h"

#include <QFuture>
#include <QPromise>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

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
