/*
 * Tests the async helpers: runInBackground for pool work, deliver for handing an outcome to a
 * context object's thread, runOnMain, makeFailedFuture, SerialQueue, StepChain and SingleFlight.
 * Background work reports through a QPromise, and results come back as Outcome values holding a
 * value, an error of its original type, or a cancellation. The StepChain tests drive manually
 * started promises through twoSteps to check chaining, failure, cancellation from either side, and
 * that waiting holds no pool thread. The SingleFlight tests use ManualFlight to check that callers
 * share one run, leave it alone when they cancel, and all receive its result.
 */
#include "Core/Background.h"
#include "Core/Deliver.h"
#include "Core/FailedFuture.h"
#include "Core/Outcome.h"
#include "Core/SerialQueue.h"
#include "Core/SingleFlight.h"
#include "Core/StepChain.h"
#include "Support/TestSupport.h"

#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// A distinct exception type, so tests can check that a failure arrives with its type and not just
// its message.
struct WorkFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TEST(Async, DeliversTheValueOnTheContextThread) {
    QObject context;
    std::optional<int> received;
    QThread* workThread = nullptr;
    QThread* deliveryThread = nullptr;
    // Runs on a pool thread, which is recorded so it can be compared with the delivery thread.
    auto future = runInBackground<int>([&](QPromise<int>& promise) {
        workThread = QThread::currentThread();
        promise.addResult(42);
    });
    // The handler is tied to context, which lives on the test thread.
    deliver(future, &context, [&](const Outcome<int>& outcome) {
        deliveryThread = QThread::currentThread();
        ASSERT_TRUE(outcome.hasValue());
        received = outcome.value();
    });
    // Polling lets the test thread's event loop run the delivery.
    ASSERT_TRUE(waitUntil([&] { return received.has_value(); }));
    EXPECT_EQ(*received, 42);
    EXPECT_NE(workThread, QThread::currentThread());
    EXPECT_EQ(deliveryThread, QThread::currentThread());
}

TEST(Async, DeliversAFailureWithItsType) {
    QObject context;
    bool caught = false;
    // Throwing instead of adding a result must become an error in the Outcome.
    auto future = runInBackground<int>([](QPromise<int>&) { throw WorkFailed("disk full"); });
    deliver(future, &context, [&](const Outcome<int>& outcome) {
        ASSERT_TRUE(outcome.hasError());
        try {
            // rethrow raises the stored exception with its original type, so catching WorkFailed
            // works.
            outcome.rethrow();
        } catch (const WorkFailed& error) {
            caught = std::string(error.what()) == "disk full";
        }
    });
    ASSERT_TRUE(waitUntil([&] { return caught; }));
}

TEST(Async, CancellationReachesTheWorkAndTheHandler) {
    QObject context;
    std::atomic<bool> started = false;
    std::atomic<bool> sawCancel = false;
    bool handlerSawCancel = false;
    // Spins until cancelled; started makes sure the cancel comes only once the work is running.
    auto future = runInBackground<int>([&](QPromise<int>& promise) {
        started = true;
        while (!promise.isCanceled())
            QThread::msleep(1);
        sawCancel = true;
    });
    // Cancellation must reach both the promise inside the work and the handler, as a cancelled
    // Outcome.
    deliver(future, &context, [&](const Outcome<int>& outcome) { handlerSawCancel = outcome.isCancelled(); });
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));
    future.cancel();
    ASSERT_TRUE(waitUntil([&] { return handlerSawCancel; }));
    EXPECT_TRUE(sawCancel);
}

// The work is held until the context is destroyed, so its result is ready only after that.
TEST(Async, NothingIsDeliveredAfterTheContextIsGone) {
    auto context = std::make_unique<QObject>();
    std::atomic<bool> release = false;
    bool delivered = false;
    auto future = runInBackground<int>([&](QPromise<int>& promise) {
        while (!release)
            QThread::msleep(1);
        promise.addResult(1);
    });
    deliver(future, context.get(), [&](const Outcome<int>&) { delivered = true; });
    context.reset();
    release = true;
    future.waitForFinished();
    // A condition that never holds, so this spends the full 100 ms letting any late delivery run
    // before checking that none did.
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(delivered);
}

// Twenty jobs queued at once must run one at a time in submission order; running counts the jobs
// inside their body to catch any overlap.
TEST(Async, SerialQueueRunsOneAtATimeInOrder) {
    SerialQueue queue;
    std::vector<int> order;
    std::atomic<int> running = 0;
    std::atomic<bool> overlapped = false;
    QList<QFuture<void>> futures;
    for (int i = 0; i < 20; ++i) {
        futures.append(queue.run<void>([&, i](QPromise<void>&) {
            if (++running > 1)
                overlapped = true;
            order.push_back(i);
            QThread::usleep(200);
            --running;
        }));
    }
    for (auto& future : futures)
        future.waitForFinished();
    EXPECT_FALSE(overlapped);
    std::vector<int> expected(20);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
}

TEST(Async, RunOnMainPostsToTheContextThread) {
    QObject context;
    QThread* ranOn = nullptr;
    auto future = runInBackground<void>(
        [&](QPromise<void>&) { runOnMain(&context, [&] { ranOn = QThread::currentThread(); }); });
    ASSERT_TRUE(waitUntil([&] { return ranOn != nullptr; }));
    EXPECT_EQ(ranOn, QThread::currentThread());
}

TEST(Async, FailedFutureCarriesTheError) {
    // The returned future is already finished, with the exception stored in it.
    auto future = makeFailedFuture<int>(WorkFailed("no model"));
    auto outcome = Outcome<int>::fromFuture(future);
    ASSERT_TRUE(outcome.hasError());
    EXPECT_THROW(outcome.rethrow(), WorkFailed);
}

} // namespace

namespace {

// A step the test ends by hand.
struct ManualStep {
    // Started on construction, so the future reads as running until the test finishes it.
    ManualStep() { promise->start(); }
    // Shared, so the promise stays valid for as long as a chain holds its future.
    std::shared_ptr<QPromise<int>> promise = std::make_shared<QPromise<int>>();
};

// Two steps, the second started with the first one's value; each outcome but a value ends the chain.
QFuture<int> twoSteps(QFuture<int> first, const std::function<QFuture<int>(int)>& second) {
    // make returns a shared chain. Each await passes the chain and the step's outcome to its
    // handler, which must either end the chain or await the next step.
    auto chain = StepChain<int>::make();
    chain->await(std::move(first), [second](auto& chain, const Outcome<int>& outcome) {
        if (endedBy(chain, outcome))
            return;
        chain.await(second(outcome.value()), [](auto& chain, const Outcome<int>& last) {
            if (last.hasError())
                return chain.fail(last.error());
            // Adds 1 so the result shows that the second step ran: a first value of 4 becomes 40
            // and then 41.
            chain.succeed(last.value() + 1);
        });
    });
    return chain->future();
}

TEST(StepChain, RunsEachStepWithTheOutcomeOfTheOneBefore) {
    ManualStep first;
    std::atomic<int> secondStartedWith = 0;
    auto result = twoSteps(first.promise->future(), [&](int value) {
        secondStartedWith = value;
        return QtFuture::makeReadyFuture(value * 10);
    });
    // Not finished while the first step is still pending.
    EXPECT_FALSE(result.isFinished());
    first.promise->addResult(4);
    first.promise->finish();
    ASSERT_TRUE(waitUntil([&] { return result.isFinished(); }));
    EXPECT_EQ(secondStartedWith, 4);
    EXPECT_EQ(Outcome<int>::fromFuture(result).value(), 41);
}

TEST(StepChain, AFailingStepOrHandlerFailsTheChain) {
    // One chain fails in its first step; the other fails in a handler that throws instead of
    // returning a future.
    auto failedStep = twoSteps(makeFailedFuture<int>(WorkFailed("step failed")),
                               [](int) { return QtFuture::makeReadyFuture(0); });
    auto throwingHandler = twoSteps(QtFuture::makeReadyFuture(1),
                                    [](int) -> QFuture<int> { throw WorkFailed("handler threw"); });
    for (const auto& [chain, message] : std::vector<std::pair<QFuture<int>, QString>>{
             {failedStep, "step failed"}, {throwingHandler, "handler threw"}}) {
        const auto& future = chain;
        ASSERT_TRUE(waitUntil([&future] { return future.isFinished(); })) << message.toStdString();
        auto outcome = Outcome<int>::fromFuture(future);
        ASSERT_TRUE(outcome.hasError()) << message.toStdString();
        EXPECT_EQ(describeFailure(outcome.error()), message);
    }
}

TEST(StepChain, CancellingTheChainCancelsTheStepUnderWayAndEndsAtOnce) {
    ManualStep first;
    std::atomic<bool> secondStarted = false;
    auto result = twoSteps(first.promise->future(), [&](int value) {
        secondStarted = true;
        return QtFuture::makeReadyFuture(value);
    });
    // Cancelled before the first step finishes; the chain must end cancelled and pass the cancel
    // on to the step.
    result.cancel();
    // Finished without the step ending: nothing waits for it.
    ASSERT_TRUE(waitUntil([&] { return result.isFinished(); }));
    EXPECT_TRUE(Outcome<int>::fromFuture(result).isCancelled());
    EXPECT_TRUE(first.promise->isCanceled());
    // Finishing the step afterwards must not start the second step.
    first.promise->addResult(3);
    first.promise->finish();
    // The chain's handlers run on one thread in order, so a later chain's answer comes after any of this
    // one's.
    auto later =
        twoSteps(QtFuture::makeReadyFuture(1), [](int value) { return QtFuture::makeReadyFuture(value); });
    ASSERT_TRUE(waitUntil([&] { return later.isFinished(); }));
    EXPECT_FALSE(secondStarted);
}

TEST(StepChain, AContinuationOnTheChainRunsOnceHoweverTheChainEnds) {
    std::atomic<int> runs = 0;
    ManualStep failing, cancelling, cancelledOnItsOwn, succeeding;
    std::vector<QFuture<int>> chains;
    std::vector<QFuture<void>> continuations;
    chains.reserve(4);
    continuations.reserve(4);
    for (auto* step : {&failing, &cancelling, &cancelledOnItsOwn, &succeeding}) {
        // The four chains end four ways: the step fails, the chain is cancelled, the step is
        // cancelled by itself, or the step succeeds.
        chains.push_back(twoSteps(step->promise->future(), [](int) { return QtFuture::makeReadyFuture(0); }));
        continuations.push_back(
            chains.back().then(QtFuture::Launch::Sync, [&](const QFuture<int>&) { ++runs; }).onCanceled([&] {
                ++runs;
            }));
    }
    failing.promise->setException(std::make_exception_ptr(WorkFailed("failed")));
    failing.promise->finish();
    chains[1].cancel();
    // Cancelled through the step's own future, not the chain's.
    cancelledOnItsOwn.promise->future().cancel();
    cancelledOnItsOwn.promise->finish();
    succeeding.promise->addResult(1);
    succeeding.promise->finish();
    for (auto& continuation : continuations)
        ASSERT_TRUE(waitUntil([&] { return continuation.isFinished(); }));
    // A stored failure also reads as a cancellation; let the chains' own handling of it run out.
    auto later =
        twoSteps(QtFuture::makeReadyFuture(1), [](int value) { return QtFuture::makeReadyFuture(value); });
    ASSERT_TRUE(waitUntil([&] { return later.isFinished(); }));
    EXPECT_EQ(runs, 4);
}

TEST(StepChain, AStepCancelledOnItsOwnEndsTheChainAsItsHandlerSays) {
    ManualStep first;
    auto result =
        twoSteps(first.promise->future(), [](int value) { return QtFuture::makeReadyFuture(value); });
    // With no error given to endedBy, a step cancelled on its own ends the chain as cancelled.
    first.promise->future().cancel();
    first.promise->finish();
    ASSERT_TRUE(waitUntil([&] { return result.isFinished(); }));
    EXPECT_TRUE(Outcome<int>::fromFuture(result).isCancelled());
}

TEST(StepChain, AStepCancelledOnItsOwnFailsTheChainWithTheErrorGiven) {
    ManualStep step;
    auto chain = StepChain<int>::make();
    chain->await(step.promise->future(), [](auto& chain, const Outcome<int>& outcome) {
        // With an error given, a cancelled step fails the chain with that error instead of
        // cancelling it.
        if (endedBy(chain, outcome, std::make_exception_ptr(WorkFailed("step cancelled"))))
            return;
        chain.succeed(outcome.value());
    });
    step.promise->future().cancel();
    step.promise->finish();
    auto result = chain->future();
    ASSERT_TRUE(waitUntil([&] { return result.isFinished(); }));
    auto outcome = Outcome<int>::fromFuture(result);
    ASSERT_TRUE(outcome.hasError());
    EXPECT_EQ(describeFailure(outcome.error()), "step cancelled");
}

// With the pool cut to one thread and three chains waiting, a background task must still run,
// which proves that waiting chains occupy no pool thread.
TEST(StepChain, WaitsWithoutAPoolThread) {
    auto* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    // The pool is global to the process, so its size is restored at the end of the test.
    pool->setMaxThreadCount(1);
    std::vector<ManualStep> held(3);
    std::vector<QFuture<int>> chains;
    chains.reserve(held.size());
    for (auto& step : held)
        chains.push_back(
            twoSteps(step.promise->future(), [](int value) { return QtFuture::makeReadyFuture(value); }));
    auto task = runInBackground<int>([](QPromise<int>& promise) { promise.addResult(5); });
    // Polled rather than waited for: a wait could run the task on this thread.
    EXPECT_TRUE(waitUntil([&] { return task.isFinished(); }));
    for (auto& step : held) {
        step.promise->addResult(1);
        step.promise->finish();
    }
    for (auto& chain : chains) {
        ASSERT_TRUE(waitUntil([&] { return chain.isFinished(); }));
        // Each chain gives 2: 1 from the step plus 1 added by the last handler.
        EXPECT_EQ(Outcome<int>::fromFuture(chain).value(), 2);
    }
    pool->setMaxThreadCount(threads);
}

} // namespace

namespace {

struct RunCancelled : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A SingleFlight whose runs are promises the test finishes by hand.
struct ManualFlight {
    // The exception that callers receive when the shared run is cancelled.
    SingleFlight flight{std::make_exception_ptr(RunCancelled("cancelled"))};
    std::shared_ptr<QPromise<void>> run;
    int starts = 0;

    // join starts a new run, counted in starts, only when none is in flight; otherwise it returns
    // a future tied to the current run.
    QFuture<void> join() {
        return flight.join([this] {
            ++starts;
            run = std::make_shared<QPromise<void>>();
            run->start();
            return run->future();
        });
    }
};

TEST(SingleFlight, CallersJoinTheRunInFlightAndALaterCallStartsAnew) {
    ManualFlight manual;
    auto first = manual.join();
    auto second = manual.join();
    EXPECT_EQ(manual.starts, 1);
    EXPECT_TRUE(manual.flight.isRunning());
    EXPECT_FALSE(first.isFinished());

    manual.run->finish();
    // Finishing the run finishes every joined future before finish returns.
    EXPECT_TRUE(first.isFinished() && second.isFinished());
    EXPECT_TRUE(Outcome<void>::fromFuture(second).hasValue());
    EXPECT_FALSE(manual.flight.isRunning());

    auto third = manual.join();
    EXPECT_EQ(manual.starts, 2);
    manual.run->finish();
    EXPECT_TRUE(Outcome<void>::fromFuture(third).hasValue());
}

TEST(SingleFlight, ACallerCancellingLeavesTheSharedRunAlone) {
    ManualFlight manual;
    auto leaving = manual.join();
    auto staying = manual.join();
    // Cancelling one caller's future must not cancel the run that the other caller waits on.
    leaving.cancel();
    EXPECT_FALSE(manual.run->isCanceled());
    manual.run->finish();
    EXPECT_TRUE(Outcome<void>::fromFuture(staying).hasValue());
}

TEST(SingleFlight, EveryCallerGetsTheRunsFailureOrCancellation) {
    ManualFlight failing;
    auto a = failing.join();
    auto b = failing.join();
    // Both callers receive a failure of the same type.
    failing.run->setException(std::make_exception_ptr(WorkFailed("no model")));
    failing.run->finish();
    for (const auto& future : {a, b})
        EXPECT_THROW(Outcome<void>::fromFuture(future).rethrow(), WorkFailed);

    ManualFlight cancelled;
    auto c = cancelled.join();
    // A run cancelled on its own reaches callers as RunCancelled, and the flight is free to start
    // again.
    cancelled.run->future().cancel();
    cancelled.run->finish();
    EXPECT_THROW(Outcome<void>::fromFuture(c).rethrow(), RunCancelled);
    EXPECT_FALSE(cancelled.flight.isRunning());

    // With no cancellation exception given, destroying the only promise without finishing it reads
    // as a cancellation to the caller.
    SingleFlight quiet;
    auto run = std::make_shared<QPromise<void>>();
    auto d = quiet.join([&] {
        run->start();
        return run->future();
    });
    run.reset();
    EXPECT_TRUE(Outcome<void>::fromFuture(d).isCancelled());
}

TEST(SingleFlight, AStartThatThrowsFailsItsCallersAndLetsTheNextOneStart) {
    SingleFlight flight;
    // A start function that throws fails its callers instead of leaving the flight stuck running.
    auto failed = flight.join([]() -> QFuture<void> { throw WorkFailed("no engine"); });
    EXPECT_THROW(Outcome<void>::fromFuture(failed).rethrow(), WorkFailed);
    EXPECT_FALSE(flight.isRunning());
    EXPECT_TRUE(
        Outcome<void>::fromFuture(flight.join([] { return QtFuture::makeReadyFuture(); })).hasValue());
}

TEST(SingleFlight, ARunThatIsDoneAtOnceFinishesItsCaller) {
    SingleFlight flight{std::make_exception_ptr(RunCancelled("cancelled"))};
    // A run that is already finished completes its caller before join returns.
    auto future = flight.join([] { return QtFuture::makeReadyFuture(); });
    EXPECT_TRUE(future.isFinished());
    EXPECT_FALSE(flight.isRunning());
}

TEST(Async, DescribeFailureGivesTheMessageOrSaysUnknown) {
    EXPECT_EQ(describeFailure(std::make_exception_ptr(WorkFailed("disk full"))), "disk full");
    // A payload that is not a std::exception gives the fallback text.
    EXPECT_EQ(describeFailure(std::make_exception_ptr(42)), "unknown error");
}

} // namespace
