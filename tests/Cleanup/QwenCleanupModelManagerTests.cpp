/*
 * Tests the cleanup model manager's state machine against a fake engine client whose answers each
 * test scripts per method. The fixture records every stateChanged emission. Tests hold llm.prepare
 * open with a PendingRequest, drive it with the captured progress handler, and then succeed or
 * fail it. They check the phase text for each progress fraction, that concurrent prepare calls
 * share one engine request, and that a failed warm-up is retried without a second llm.prepare.
 * They also check that late progress cannot overwrite a final state and that a manager destroyed
 * mid-preparation leaves its future without a value.
 */
#include "Cleanup/MLXQwenCleanupModelRuntime.h"
#include "Cleanup/QwenCleanupModelManager.h"
#include "Core/Outcome.h"
#include "Fakes/FakeEngineClient.h"
#include "Support/SharedLog.h"
#include "Support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using State = QwenCleanupModelManager::State;

// The exact info line logged on ready. It names the pinned repository and revision, so it must
// change whenever they do.
const QString readyLine =
    QStringLiteral("INFO Qwen cleanup model ready "
                   "(mlx-community/Qwen2.5-0.5B-Instruct-4bit@a5339a4131f135d0fdc6a5c8b5bbed2753bbe0f3)");

// Reads the log shared by every test in the process, so checks use contains rather than equality.
QString logText() {
    return sharedLogText();
}

// Polls rather than blocking on the future, because results reach the manager through the test
// thread's event loop.
bool finished(const QFuture<void>& future) {
    return waitUntil([&] { return future.isFinished(); });
}

class QwenCleanupModelManagerTest : public testing::Test {
protected:
    // Connected in the constructor, before any test calls prepare, so no emission is missed.
    QwenCleanupModelManagerTest() {
        QObject::connect(&manager, &QwenCleanupModelManager::stateChanged,
                         [this](const State& state) { states.append(state); });
    }

    // Engine, runtime and manager are built in this order, and each needs the one before it.
    std::shared_ptr<FakeEngineClient> engine =
        std::make_shared<FakeEngineClient>(FakeEngineClient::Unanswered::answerLikeTheModel);
    MLXQwenCleanupModelRuntime runtime{engine};
    QwenCleanupModelManager manager{runtime};
    QList<State> states;
};

TEST_F(QwenCleanupModelManagerTest, PreparationReportsProgressThenReady) {
    PendingRequest load;
    EngineProgressHandler progress;
    // llm.prepare stays pending and its progress handler is kept, so the test can report download
    // fractions. Every other method, here the warm-up generation, finishes at once.
    engine->answer = [&](const FakeEngineClient::Call& call) {
        if (call.method == QStringLiteral("llm.prepare")) {
            progress = call.progress;
            return load.future();
        }
        return FakeEngineClient::finished(
            {{QStringLiteral("text"), QStringLiteral("I think this is ready.")}});
    };
    EXPECT_EQ(manager.state(), State::notInstalled());
    EXPECT_EQ(&manager.runtime(), &runtime);

    auto preparation = manager.prepare();
    // The first state is published by prepare itself, before any engine reply.
    EXPECT_EQ(manager.state(), State::preparing(0, QStringLiteral("Checking large language model files")));
    ASSERT_TRUE(waitUntil([&] { return bool(progress); }));
    // A fraction between 0 and 1 reads as downloading. The wait is needed because the report
    // reaches the manager asynchronously.
    progress({{QStringLiteral("fraction"), 0.4}});
    ASSERT_TRUE(waitUntil([&] { return manager.state().progress == 0.4; }));
    EXPECT_EQ(manager.state(), State::preparing(0.4, QStringLiteral("Downloading large language model")));
    // A fraction of 1.0 switches the phase to loading while llm.prepare is still pending.
    progress({{QStringLiteral("fraction"), 1.0}});
    ASSERT_TRUE(waitUntil([&] { return manager.state().progress == 1.0; }));
    EXPECT_EQ(manager.state(), State::preparing(1.0, QStringLiteral("Loading large language model")));
    load.succeed();
    ASSERT_TRUE(finished(preparation));
    EXPECT_EQ(manager.state(), State::ready());
    EXPECT_TRUE(Outcome<void>::fromFuture(preparation).hasValue());
    EXPECT_TRUE(logText().contains(readyLine));
    // The warm-up made exactly one generation.
    EXPECT_EQ(engine->callsTo(QStringLiteral("llm.generate")).size(), 1);

    // Ready is final: a later call returns at once and asks nothing of the runtime.
    states.clear();
    auto again = manager.prepare();
    EXPECT_TRUE(again.isFinished());
    EXPECT_TRUE(states.isEmpty());
    EXPECT_EQ(engine->callsTo(QStringLiteral("llm.prepare")).size(), 1);
}

// Two prepare calls while one is in flight must share a single llm.prepare, and both must receive
// its failure.
TEST_F(QwenCleanupModelManagerTest, ConcurrentPreparationsShareOne) {
    PendingRequest load;
    engine->answer = [&](const FakeEngineClient::Call& call) {
        if (call.method == QStringLiteral("llm.prepare"))
            return load.future();
        return FakeEngineClient::finished({});
    };
    auto first = manager.prepare();
    auto second = manager.prepare();
    // Waits until the request has been made, so the failure goes to a live request.
    ASSERT_TRUE(waitUntil([&] { return engine->callsTo(QStringLiteral("llm.prepare")).size() == 1; }));
    load.fail(QStringLiteral("The hub is unreachable."));
    ASSERT_TRUE(finished(first));
    ASSERT_TRUE(finished(second));
    EXPECT_TRUE(Outcome<void>::fromFuture(first).hasError());
    EXPECT_TRUE(Outcome<void>::fromFuture(second).hasError());
    EXPECT_EQ(engine->callsTo(QStringLiteral("llm.prepare")).size(), 1);
    EXPECT_EQ(manager.state(), State::failed(QStringLiteral("The hub is unreachable.")));
    EXPECT_TRUE(logText().contains(
        QStringLiteral("WARN Qwen cleanup model preparation failed: The hub is unreachable.")));
}

// Loading succeeds but the first warm-up generation fails. The retry must report checking again,
// skip llm.prepare and generate once more.
TEST_F(QwenCleanupModelManagerTest, AFailedWarmUpIsRetriedWithoutLoadingAgain) {
    bool failWarmUp = true;
    engine->answer = [&](const FakeEngineClient::Call& call) {
        if (call.method == QStringLiteral("llm.generate") && failWarmUp)
            return FakeEngineClient::failed(QStringLiteral("generation failed"));
        return FakeEngineClient::finished(
            {{QStringLiteral("text"), QStringLiteral("I think this is ready.")}});
    };
    ASSERT_TRUE(finished(manager.prepare()));
    EXPECT_EQ(manager.state(), State::failed(QStringLiteral("generation failed")));
    failWarmUp = false;
    states.clear();
    auto retry = manager.prepare();
    // ASSERT, so front() is never read from an empty list; the states arrive from prepare without
    // any waiting.
    ASSERT_FALSE(states.isEmpty());
    EXPECT_EQ(states.front(), State::preparing(0, QStringLiteral("Checking large language model files")));
    ASSERT_TRUE(finished(retry));
    EXPECT_EQ(manager.state(), State::ready());
    EXPECT_EQ(engine->callsTo(QStringLiteral("llm.prepare")).size(), 1);
    EXPECT_EQ(engine->callsTo(QStringLiteral("llm.generate")).size(), 2);
}

// The fake finishes llm.prepare at once yet keeps its progress handler; calling that handler after
// ready must not change the state.
TEST_F(QwenCleanupModelManagerTest, ALateProgressReportDoesNotReplaceTheFinalState) {
    EngineProgressHandler progress;
    engine->answer = [&](const FakeEngineClient::Call& call) {
        if (call.method == QStringLiteral("llm.prepare"))
            progress = call.progress;
        return FakeEngineClient::finished({});
    };
    ASSERT_TRUE(finished(manager.prepare()));
    ASSERT_EQ(manager.state(), State::ready());
    ASSERT_TRUE(progress);
    progress({{QStringLiteral("fraction"), 0.7}});
    // Two event-loop passes let any queued progress delivery, and anything it queues in turn, run
    // before the check.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(manager.state(), State::ready());
}

// Not a fixture test: the manager is scoped so that it can be destroyed while llm.prepare is still
// pending.
TEST(QwenCleanupModelManager, ReleasedDuringPreparationDropsLateWork) {
    std::shared_ptr<FakeEngineClient> engine =
        std::make_shared<FakeEngineClient>(FakeEngineClient::Unanswered::answerLikeTheModel);
    PendingRequest load;
    EngineProgressHandler progress;
    engine->answer = [&](const FakeEngineClient::Call& call) {
        if (call.method == QStringLiteral("llm.prepare")) {
            progress = call.progress;
            return load.future();
        }
        return FakeEngineClient::finished({});
    };
    MLXQwenCleanupModelRuntime runtime(engine);
    QFuture<void> preparation;
    {
        QwenCleanupModelManager manager(runtime);
        preparation = manager.prepare();
        ASSERT_TRUE(waitUntil([&] { return bool(progress); }));
    }
    // Progress and completion both arrive after the manager is gone, and both must be dropped.
    progress({{QStringLiteral("fraction"), 0.5}});
    load.succeed();
    ASSERT_TRUE(finished(preparation));
    QCoreApplication::processEvents();
    // Without a value, the future ended either failed or cancelled; the test accepts both.
    EXPECT_FALSE(Outcome<void>::fromFuture(preparation).hasValue());
}

} // namespace
