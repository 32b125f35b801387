/*
 * Runs the speech and cleanup runtimes over one shared fake engine while the global Qt thread pool
 * is capped at two threads. Each test starts model loads that the fake holds open, then answers
 * them by hand through the promises it records. This lets the tests fix the order in which loads,
 * transcriptions and generations end. They check that pool work still runs while loads are held,
 * that cancelling a caller waiting on a load ends only that caller, and that a load cancelled in
 * the engine fails every waiter.
 */
#include "Cleanup/MLXQwenCleanupModelRuntime.h"
#include "Core/Background.h"
#include "Core/Outcome.h"
#include "Fakes/FakeEngineClient.h"
#include "Support/TestSupport.h"
#include "Transcription/ParakeetRuntime.h"

#include <QThreadPool>
#include <gtest/gtest.h>

namespace {

// Returns false if the future is still unfinished when waitUntil gives up, so callers must assert
// on the result.
template <class T> bool finishes(const QFuture<T>& future) {
    // Polled rather than waited for: a wait may run a queued pool task on the waiting thread.
    return waitUntil([&] { return future.isFinished(); });
}

// Turns a stored exception into its message so tests can compare strings. Any exception that is
// not an EngineError yields a fixed marker, so a wrong exception type fails the comparison instead
// of escaping the test.
std::string failureOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const EngineError& engineError) {
        return engineError.what();
    } catch (...) {
        return "not an EngineError";
    }
}

// Both model runtimes over one engine on a machine with two logical CPUs, so two threads in the pool.
class ModelRuntimeThreadPoolTest : public ::testing::Test {
protected:
    // With five calls outstanding and only two workers, any runtime call that parked a pool thread
    // on the held loads would starve later pool tasks. The probe in the first test would then
    // never finish.
    ModelRuntimeThreadPoolTest() { QThreadPool::globalInstance()->setMaxThreadCount(2); }
    // Restores the count that m_threads read before the constructor body ran, so later tests in
    // the process see the usual limit.
    ~ModelRuntimeThreadPoolTest() override { QThreadPool::globalInstance()->setMaxThreadCount(m_threads); }

    QList<FakeEngineClient::Call> callsTo(const QString& method) { return m_engine->callsTo(method); }
    bool calledOnce(const QString& method) {
        return waitUntil([&] { return callsTo(method).size() == 1; });
    }

    // Declared first, so it is initialised before the constructor caps the pool; it holds the
    // original count.
    const int m_threads = QThreadPool::globalInstance()->maxThreadCount();
    // Both runtimes share this engine, so speech and cleanup requests are interleaved in its
    // single call list.
    std::shared_ptr<FakeEngineClient> m_engine = std::make_shared<FakeEngineClient>();
    ParakeetRuntime m_speech{m_engine};
    MLXQwenCleanupModelRuntime m_cleanup{m_engine};
};

TEST_F(ModelRuntimeThreadPoolTest, HeldModelLoadsLeaveThePoolFree) {
    // Five calls are made, but only two of them need a model load; the assertions below expect one
    // prepare request per model.
    auto firstTranscription = m_speech.transcribe("/tmp/first.wav");
    auto secondTranscription = m_speech.transcribe("/tmp/second.wav");
    auto cleanup = m_cleanup.cleanup("so it goes");
    auto warmUp = m_cleanup.loadAndWarmUp({});
    auto present = m_speech.modelFilesPresent();
    ASSERT_TRUE(calledOnce("speech.prepare"));
    ASSERT_TRUE(calledOnce("llm.prepare"));

    // This probe finishes only if none of the five waiting calls is holding one of the two pool
    // threads.
    auto probe = runInBackground<int>([](QPromise<int>& promise) { promise.addResult(1); });
    EXPECT_TRUE(finishes(probe)) << "a background task waits for the model downloads";

    // Every held request gets the same result object, the presence query included; the present key
    // is what makes the query answer true.
    for (const auto& held : m_engine->calls())
        held.promise->addResult(QJsonObject{{"present", true}});
    for (const auto& held : m_engine->calls())
        held.promise->finish();
    // The warm-up also generates, so the cleanup and the warm-up together give two llm.generate
    // requests.
    ASSERT_TRUE(waitUntil([&] { return callsTo("speech.transcribe").size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return callsTo("llm.generate").size() == 2; }));
    for (const auto& request : callsTo("speech.transcribe") + callsTo("llm.generate")) {
        request.promise->addResult(QJsonObject{{"text", "done"}});
        request.promise->finish();
    }
    ASSERT_TRUE(finishes(firstTranscription) && finishes(secondTranscription) && finishes(cleanup) &&
                finishes(warmUp) && finishes(present));
    EXPECT_EQ(Outcome<ParakeetTranscription>::fromFuture(secondTranscription).value().text, "done");
    EXPECT_EQ(Outcome<QString>::fromFuture(cleanup).value(), "done");
    EXPECT_TRUE(Outcome<void>::fromFuture(warmUp).hasValue());
    EXPECT_TRUE(Outcome<bool>::fromFuture(present).value());
}

// The first transcription is cancelled while the speech load it started is still pending.
TEST_F(ModelRuntimeThreadPoolTest, CancellingATranscriptionWaitingForTheLoadEndsItAndAsksNothingMore) {
    auto cancelled = m_speech.transcribe("/tmp/cancelled.wav");
    ASSERT_TRUE(calledOnce("speech.prepare"));
    cancelled.cancel();
    ASSERT_TRUE(finishes(cancelled)) << "ends without waiting for the load";
    EXPECT_TRUE(Outcome<ParakeetTranscription>::fromFuture(cancelled).isCancelled());
    // The load is shared, so cancelling one waiting caller does not cancel the prepare request.
    EXPECT_FALSE(callsTo("speech.prepare")[0].promise->isCanceled()) << "the shared load goes on";

    // This call joins the same pending load, and succeeding call 0 completes it for this caller.
    auto kept = m_speech.transcribe("/tmp/kept.wav");
    m_engine->succeed(0, {});
    ASSERT_TRUE(calledOnce("speech.transcribe"));
    EXPECT_EQ(callsTo("speech.transcribe")[0].params, (QJsonObject{{"audioPath", "/tmp/kept.wav"}}));
    m_engine->succeed(1, {{"text", "kept"}});
    ASSERT_TRUE(finishes(kept));
    EXPECT_EQ(Outcome<ParakeetTranscription>::fromFuture(kept).value().text, "kept");
    // The cancelled call never sends a transcribe request; only the kept audio path is sent.
    EXPECT_EQ(callsTo("speech.transcribe").size(), 1);
}

TEST_F(ModelRuntimeThreadPoolTest, CancellingACleanupCancelsTheGenerationUnderWay) {
    // This first cleanup is cancelled while it is still waiting for llm.prepare, before any
    // generation exists.
    auto waiting = m_cleanup.cleanup("first");
    ASSERT_TRUE(calledOnce("llm.prepare"));
    waiting.cancel();
    ASSERT_TRUE(finishes(waiting));
    EXPECT_TRUE(Outcome<QString>::fromFuture(waiting).isCancelled());

    // The second cleanup joins the prepare that the cancelled one started, and call 0 is that
    // prepare.
    auto generating = m_cleanup.cleanup("second");
    m_engine->succeed(0, {});
    ASSERT_TRUE(calledOnce("llm.generate"));
    generating.cancel();
    ASSERT_TRUE(finishes(generating));
    EXPECT_TRUE(Outcome<QString>::fromFuture(generating).isCancelled());
    auto generation = callsTo("llm.generate")[0];
    // Cancelling a cleanup mid-generation reaches the engine request itself, not just the caller's
    // future.
    EXPECT_TRUE(generation.promise->isCanceled());
    // Checks that the generation belongs to the second text, which shows the cancelled first
    // cleanup sent none.
    EXPECT_TRUE(generation.params.value("user").toString().contains("second"));
    // As the engine client ends a cancelled request. Left pending, the request would hold the runtime's
    // continuation, which holds the engine, which holds the request: none of them would ever be freed.
    generation.promise->finish();
}

// Both loads are cancelled inside the engine rather than by a caller, and each waiting call must
// then fail with an error.
TEST_F(ModelRuntimeThreadPoolTest, ALoadCancelledInTheEngineFailsEveryCaller) {
    auto transcription = m_speech.transcribe("/tmp/a.wav");
    auto cleanup = m_cleanup.cleanup("hello there");
    ASSERT_TRUE(calledOnce("speech.prepare"));
    ASSERT_TRUE(calledOnce("llm.prepare"));
    for (const auto& load : m_engine->calls()) {
        // Cancelling the request's own future and then finishing it stands for the engine ending
        // the load as cancelled.
        load.promise->future().cancel();
        load.promise->finish();
    }
    ASSERT_TRUE(finishes(transcription) && finishes(cleanup));
    auto speechOutcome = Outcome<ParakeetTranscription>::fromFuture(transcription);
    ASSERT_TRUE(speechOutcome.hasError());
    // The speech runtime reports the engine-side cancellation with its own message.
    EXPECT_EQ(failureOf(speechOutcome.error()), "The model load was cancelled");
    auto cleanupOutcome = Outcome<QString>::fromFuture(cleanup);
    ASSERT_TRUE(cleanupOutcome.hasError());
    // The cleanup runtime reports the same cancellation with this different text.
    EXPECT_EQ(failureOf(cleanupOutcome.error()), "Canceled.");
    // A failed load sends no follow-on request from either runtime.
    EXPECT_TRUE(callsTo("speech.transcribe").isEmpty());
    EXPECT_TRUE(callsTo("llm.generate").isEmpty());
}

} // namespace
