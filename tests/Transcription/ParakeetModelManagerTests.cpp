/*
 * Tests the model manager over a fake engine. It covers the starting state taken from the
 * model-presence query, the progress, ready and failed states published while preparing, and one
 * preparation shared by several callers. It also covers the refetch of a damaged cache and a
 * manager destroyed in the middle of a preparation. makeManager sets the fake's answer to the
 * presence query before the manager exists, and records each stateChanged emission in m_states;
 * tests compare that history with the manager's current state.
 */
#include "Core/Outcome.h"
#include "Fakes/FakeEngineClient.h"
#include "Support/SharedLog.h"
#include "Support/TestSupport.h"
#include "Transcription/ParakeetModelManager.h"
#include "Transcription/ParakeetRuntime.h"

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

QString logText() {
    return sharedLogText();
}

class ParakeetModelManagerTest : public ::testing::Test {
protected:
    std::unique_ptr<ParakeetModelManager> makeManager(bool present) {
        // Must be set before construction, because the manager sends the presence query on its own
        // once it is built.
        m_engine->answerAlways("speech.modelsPresent", {{"present", present}, {"folder", "/models"}});
        auto manager = std::make_unique<ParakeetModelManager>(m_runtime, m_runtime);
        QObject::connect(manager.get(), &ParakeetModelManager::stateChanged,
                         [this](const ModelManagerState& state) { m_states.push_back(state); });
        return manager;
    }

    static bool settled(QFuture<void> future) {
        // Takes the future by value, so the lambda's reference stays valid for the whole wait.
        return waitUntil([&] { return future.isFinished(); });
    }

    // The manager asks the engine from main-thread tasks, so wait while processing events.
    FakeEngineClient::Call engineCall(size_t index) {
        // A timeout here is recorded as a failure but does not stop the test.
        EXPECT_TRUE(waitUntil([&] { return m_engine->calls().size() > index; }));
        return m_engine->call(index);
    }

    std::shared_ptr<FakeEngineClient> m_engine = std::make_shared<FakeEngineClient>();
    std::shared_ptr<ParakeetRuntime> m_runtime = std::make_shared<ParakeetRuntime>(m_engine);
    // Every state emitted by the current test's managers, in emission order.
    std::vector<ModelManagerState> m_states;
};

TEST_F(ParakeetModelManagerTest, StartsFromWhatTheModelsFolderHoldsOnceTheEngineAnswers) {
    for (bool present : {true, false}) {
        auto manager = makeManager(present);
        // Read right after construction, before the presence query is answered, so the first state
        // never waits on the engine.
        EXPECT_EQ(manager->state(), ModelManagerState::notInstalled()) << "the launch does not wait";
        const auto expected = present ? ModelManagerState::preparing(0, "Loading cached model")
                                      : ModelManagerState::notInstalled();
        EXPECT_TRUE(waitUntil([&] { return manager->state() == expected; })) << present;
    }
    // The presence queries go through answerAlways, so an empty call list means no speech.prepare
    // was sent.
    EXPECT_TRUE(m_engine->calls().empty()) << "nothing is loaded at construction";
}

// An engine that never says whether the model is there.
class SilentModelFiles final : public ParakeetModelFiles {
public:
    // Starts the promise but never finishes it, so the manager's presence query stays pending for
    // the object's whole life.
    QFuture<bool> modelFilesPresent() override {
        m_promise.start();
        return m_promise.future();
    }

private:
    QPromise<bool> m_promise;
};

TEST_F(ParakeetModelManagerTest, AnEngineThatDoesNotAnswerLeavesTheModelNotInstalled) {
    auto files = std::make_shared<SilentModelFiles>();
    ParakeetModelManager manager(m_runtime, files);
    // With no answer, the manager stays in its initial state.
    EXPECT_EQ(manager.state(), ModelManagerState::notInstalled());
}

TEST_F(ParakeetModelManagerTest, ShowsDownloadProgressThenReadyAndKeepsReady) {
    auto manager = makeManager(false);
    EXPECT_EQ(manager->runtime(), m_runtime);
    auto preparation = manager->prepareIfNeeded();
    auto prepare = engineCall(0);
    ASSERT_TRUE(waitUntil([&] { return !m_states.empty(); }));
    // With no cached files, the first published state is a download starting at fraction 0.
    EXPECT_EQ(m_states.front(), ModelManagerState::preparing(0, "Starting model download"));

    // A downloading event with 3 of 7 files and fraction 0.3 becomes the second published state.
    prepare.progress({{"fraction", 0.3}, {"phase", "downloading"}, {"filesCompleted", 3}, {"filesTotal", 7}});
    ASSERT_TRUE(waitUntil([&] { return m_states.size() == 2; }));
    EXPECT_EQ(manager->state(), ModelManagerState::preparing(0.3, "Downloading model (3 of 7 files)"));

    m_engine->succeed(0, {});
    ASSERT_TRUE(settled(preparation));
    EXPECT_TRUE(Outcome<void>::fromFuture(preparation).hasValue());
    EXPECT_EQ(manager->state(), ModelManagerState::ready());
    EXPECT_TRUE(logText().contains("Parakeet model ready (tdt-0.6b-v2-int8)"));

    // This progress report arrives after the load succeeded; the state must stay ready.
    prepare.progress({{"fraction", 0.9}, {"phase", "listing"}});
    QCoreApplication::processEvents();
    EXPECT_EQ(manager->state(), ModelManagerState::ready())
        << "a late report does not replace the final state";

    auto statesBefore = m_states.size();
    // An already-ready manager returns a finished future, publishes nothing and sends no new
    // request.
    auto again = manager->prepareIfNeeded();
    EXPECT_TRUE(again.isFinished());
    EXPECT_EQ(m_states.size(), statesBefore);
    EXPECT_EQ(m_engine->calls().size(), 1u);
}

TEST_F(ParakeetModelManagerTest, CallsInARowShareOnePreparationAndFailTogether) {
    auto manager = makeManager(true);
    // The second call comes while the first preparation is pending, so both wait on one engine
    // request.
    auto first = manager->prepareIfNeeded();
    auto second = manager->prepareIfNeeded();
    engineCall(0);
    m_engine->fail(0, "The model files are damaged");
    ASSERT_TRUE(settled(first));
    ASSERT_TRUE(settled(second));
    EXPECT_EQ(m_engine->calls().size(), 1u);
    for (auto* future : {&first, &second}) {
        auto outcome = Outcome<void>::fromFuture(*future);
        ASSERT_TRUE(outcome.hasError());
        EXPECT_THROW(outcome.rethrow(), EngineError);
    }
    EXPECT_EQ(manager->state(), ModelManagerState::failed("The model files are damaged"));
    EXPECT_TRUE(logText().contains("Parakeet model preparation failed: The model files are damaged"));

    m_states.clear();
    // A retry after a failure starts a new preparation, and because the files are reported present
    // it shows Loading cached model.
    auto retry = manager->prepareIfNeeded();
    ASSERT_TRUE(waitUntil([&] { return !m_states.empty(); }));
    EXPECT_EQ(m_states.front(), ModelManagerState::preparing(0, "Loading cached model"));
    EXPECT_EQ(engineCall(1).method, "speech.prepare");
    m_engine->succeed(1, {});
    ASSERT_TRUE(settled(retry));
    EXPECT_EQ(manager->state(), ModelManagerState::ready());
}

TEST_F(ParakeetModelManagerTest, StaysPreparingWhileADamagedCacheIsFetchedAgainThenFailsWithTheLastError) {
    auto manager = makeManager(true);
    auto preparation = manager->prepareIfNeeded();
    engineCall(0);
    // A damaged-model failure leads to a second prepare request that asks for a refetch instead of
    // failing.
    m_engine->failWithDamagedModel(0, "model.safetensors is empty");
    auto refetch = engineCall(1);
    EXPECT_EQ(refetch.params, (QJsonObject{{"refetch", true}}));
    refetch.progress({{"fraction", 0.5}, {"phase", "downloading"}, {"filesCompleted", 1}, {"filesTotal", 2}});
    // Progress from the refetch still shows on the manager while the state stays preparing.
    ASSERT_TRUE(waitUntil([&] { return manager->state().phase == "Downloading model (1 of 2 files)"; }));
    m_engine->failWithDamagedModel(1, "model tensor w has shape [4], expected [8]");
    ASSERT_TRUE(settled(preparation));

    EXPECT_EQ(manager->state(), ModelManagerState::failed("model tensor w has shape [4], expected [8]"));
    auto failed = std::count_if(m_states.begin(), m_states.end(), [](const ModelManagerState& state) {
        return state.kind == ModelManagerState::Kind::Failed;
    });
    // Only the failure of the refetched files is published; the first damaged-model error gives no
    // failed state.
    EXPECT_EQ(failed, 1) << "preparing until the refetched files failed too";
    EXPECT_TRUE(
        logText().contains("Parakeet model preparation failed: model tensor w has shape [4], expected [8]"));
}

TEST_F(ParakeetModelManagerTest, AManagerReleasedDuringAPreparationIsLeftAlone) {
    auto manager = makeManager(false);
    auto preparation = manager->prepareIfNeeded();
    auto prepare = engineCall(0);
    ASSERT_TRUE(waitUntil([&] { return !m_states.empty(); }));
    // The manager is destroyed while its prepare request is still pending.
    manager.reset();
    prepare.progress({{"fraction", 0.5}, {"phase", "listing"}});
    m_engine->succeed(0, {});
    QCoreApplication::processEvents();
    // After the manager is destroyed, neither the late progress report nor the success adds a
    // state.
    EXPECT_EQ(m_states.size(), 1u);
    // The preparation future the caller still holds ends as cancelled, not as a success.
    EXPECT_TRUE(Outcome<void>::fromFuture(preparation).isCancelled());
}

} // namespace
