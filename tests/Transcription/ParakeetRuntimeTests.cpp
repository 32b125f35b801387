/*
 * Tests the speech runtime directly over a fake engine whose requests are answered by their index
 * in send order. It covers one load shared by callers and not repeated afterwards, a retry after
 * failure, and a single refetch after a damaged-model failure. It also covers the phase text made
 * from progress events, pause detection from word timings, and transcription results, failures and
 * cancellation. loadProgress and pauses are static and are tested on plain JSON without an engine;
 * the rest go through loadedManager or transcribe, which send speech.prepare before any other
 * request.
 */
#include "Core/Outcome.h"
#include "Fakes/FakeEngineClient.h"
#include "Support/LogCapture.h"
#include "Transcription/ParakeetRuntime.h"

#include <QJsonArray>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Gives the message of an EngineError, or a fixed marker for any other exception, so a wrong type
// fails the comparison.
std::string errorOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const EngineError& engineError) {
        return engineError.what();
    } catch (...) {
        return "not an EngineError";
    }
}

// Returns "no failure" both for a value and for a cancelled future, so only a stored error yields
// a message.
template <class T> std::string failureOf(QFuture<T> future) {
    auto outcome = Outcome<T>::fromFuture(future);
    return outcome.hasError() ? errorOf(outcome.error()) : "no failure";
}

// Builds an array of objects with the text under the given key, "token" or "word", plus start and
// end seconds.
QJsonArray timings(const char* key, const std::vector<std::tuple<QString, double, double>>& items) {
    QJsonArray array;
    for (const auto& [text, start, end] : items)
        array.append(QJsonObject{{key, text}, {"start", start}, {"end", end}});
    return array;
}

class ParakeetRuntimeTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeEngineClient> m_engine = std::make_shared<FakeEngineClient>();
    // The runtime keeps loaded-model state across calls, and each test gets a fresh one.
    ParakeetRuntime m_runtime{m_engine};
};

TEST_F(ParakeetRuntimeTest, LoadsOnceForCallersThatJoinAndNotAgainAfterwards) {
    std::vector<ParakeetLoadProgress> firstReports;
    std::vector<ParakeetLoadProgress> secondReports;
    auto first = m_runtime.loadedManager([&](const ParakeetLoadProgress& p) { firstReports.push_back(p); });
    // Joins the load the first call started, so only one prepare is sent; this call's progress
    // callback gets no reports.
    auto second = m_runtime.loadedManager([&](const ParakeetLoadProgress& p) { secondReports.push_back(p); });
    auto prepare = m_engine->call(0);
    EXPECT_EQ(prepare.method, "speech.prepare");
    ASSERT_TRUE(prepare.progress);
    // A listing event at fraction 0.25 becomes Checking model files at 0.25 for the caller that
    // started the load.
    prepare.progress({{"fraction", 0.25}, {"phase", "listing"}});
    m_engine->succeed(0, {{"folder", "/models"}});

    EXPECT_TRUE(Outcome<void>::fromFuture(first).hasValue());
    EXPECT_TRUE(Outcome<void>::fromFuture(second).hasValue());
    // After a successful load, this call is expected to succeed without a new prepare, since the
    // call count stays at 1.
    EXPECT_TRUE(Outcome<void>::fromFuture(m_runtime.loadedManager({})).hasValue());
    EXPECT_EQ(m_engine->calls().size(), 1u);
    EXPECT_EQ(firstReports, (std::vector<ParakeetLoadProgress>{{0.25, "Checking model files"}}));
    EXPECT_TRUE(secondReports.empty());
}

TEST_F(ParakeetRuntimeTest, AFailedLoadFailsEveryCallerAndTheNextCallLoadsAgain) {
    auto first = m_runtime.loadedManager({});
    auto second = m_runtime.loadedManager({});
    // One failure ends both waiting callers with the engine's message.
    m_engine->fail(0, "The model files are damaged");
    EXPECT_EQ(failureOf(first), "The model files are damaged");
    EXPECT_EQ(failureOf(second), "The model files are damaged");

    // A failed load is not kept, so the next call sends a fresh prepare as call 1.
    auto retry = m_runtime.loadedManager({});
    EXPECT_EQ(m_engine->call(1).method, "speech.prepare");
    m_engine->succeed(1, {});
    EXPECT_TRUE(Outcome<void>::fromFuture(retry).hasValue());
}

class ParakeetRuntimeRefetchTest : public ParakeetRuntimeTest {
protected:
    LogCapture m_log;
    // This log line is counted to tell how many times a refetch began.
    static constexpr const char* kLogLine =
        "Parakeet model cache failed to load; removing it and downloading "
        "the model again: ";
};

TEST_F(ParakeetRuntimeRefetchTest, CachedFilesThatDoNotLoadAreFetchedAgainWithProgress) {
    std::vector<ParakeetLoadProgress> reports;
    auto load = m_runtime.loadedManager([&](const ParakeetLoadProgress& p) { reports.push_back(p); });
    // The first prepare carries no parameters; only the follow-up after a damaged-model failure
    // asks for a refetch.
    EXPECT_EQ(m_engine->call(0).params, QJsonObject{});
    m_engine->failWithDamagedModel(0, "model.safetensors: tensor w has a data range outside the file");

    auto refetch = m_engine->call(1);
    EXPECT_EQ(refetch.method, "speech.prepare");
    EXPECT_EQ(refetch.params, (QJsonObject{{"refetch", true}}));
    ASSERT_TRUE(refetch.progress);
    refetch.progress({{"fraction", 0.5}, {"phase", "downloading"}, {"filesCompleted", 1}, {"filesTotal", 2}});
    m_engine->succeed(1, {{"folder", "/models"}});
    EXPECT_TRUE(Outcome<void>::fromFuture(load).hasValue());
    // The caller receives progress from the refetch as if from its own load.
    EXPECT_EQ(reports, (std::vector<ParakeetLoadProgress>{{0.5, "Downloading model (1 of 2 files)"}}));
    EXPECT_EQ(m_log.text().count(kLogLine), 1);
    EXPECT_TRUE(
        m_log.contains(QString(kLogLine) + "model.safetensors: tensor w has a data range outside the file"));
    // The refetched model stays loaded, so this call sends nothing and the total stays at two
    // requests.
    EXPECT_TRUE(Outcome<void>::fromFuture(m_runtime.loadedManager({})).hasValue());
    EXPECT_EQ(m_engine->calls().size(), 2u);
}

TEST_F(ParakeetRuntimeRefetchTest, FilesThatStillDoNotLoadFailWithTheirErrorAndAreNotFetchedAgain) {
    auto load = m_runtime.loadedManager({});
    m_engine->failWithDamagedModel(0, "model config has an invalid encoder.d_model");
    // The refetched files fail too, and the caller gets this second error, not the first.
    m_engine->failWithDamagedModel(1, "model tensor w has shape [4, 4], expected [8, 4]");
    EXPECT_EQ(failureOf(load), "model tensor w has shape [4, 4], expected [8, 4]");

    auto retry = m_runtime.loadedManager({});
    // After a refetch whose files still failed, the next load is a plain prepare again.
    EXPECT_EQ(m_engine->call(2).params, QJsonObject{});
    // This damaged-model failure is not followed by another refetch; the load simply fails.
    m_engine->failWithDamagedModel(2, "model tensor w has shape [4, 4], expected [8, 4]");
    EXPECT_EQ(failureOf(retry), "model tensor w has shape [4, 4], expected [8, 4]");
    EXPECT_EQ(m_engine->calls().size(), 3u) << "no second refetch";
    EXPECT_EQ(m_log.text().count(kLogLine), 1);
}

TEST_F(ParakeetRuntimeRefetchTest, OtherFailuresAreNotRefetches) {
    auto load = m_runtime.loadedManager({});
    // An ordinary failure, such as a download error, gives no refetch and no log line.
    m_engine->fail(0, "cannot download the speech model: Cannot reach the model hub");
    EXPECT_EQ(failureOf(load), "cannot download the speech model: Cannot reach the model hub");
    EXPECT_EQ(m_engine->calls().size(), 1u);
    EXPECT_FALSE(m_log.contains(kLogLine));
}

TEST_F(ParakeetRuntimeRefetchTest, ARefetchWhoseDownloadFailedMayBeTriedAgain) {
    auto load = m_runtime.loadedManager({});
    m_engine->failWithDamagedModel(0, "model.safetensors is empty");
    // Here the refetch itself fails to download, which is unlike a refetch whose files loaded and
    // were still damaged.
    m_engine->fail(1, "cannot download the speech model: Cannot reach the model hub");
    EXPECT_EQ(failureOf(load), "cannot download the speech model: Cannot reach the model hub");

    auto retry = m_runtime.loadedManager({});
    m_engine->failWithDamagedModel(2, "model.safetensors is empty");
    // Because the earlier refetch never got files to load, a damaged-model failure may trigger a
    // refetch again.
    EXPECT_EQ(m_engine->call(3).params, (QJsonObject{{"refetch", true}}));
    m_engine->succeed(3, {});
    EXPECT_TRUE(Outcome<void>::fromFuture(retry).hasValue());
}

struct ProgressCase {
    const char* name;
    QJsonObject event;
    // nullopt means the event is expected to give no progress at all.
    std::optional<ParakeetLoadProgress> expected;
};

class ParakeetProgressTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ParakeetProgressTest, GivesThePhaseText) {
    // The fraction is passed through unchanged, and only the text depends on the phase.
    EXPECT_EQ(ParakeetRuntime::loadProgress(GetParam().event), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParakeetProgressTest,
    ::testing::Values(
        ProgressCase{"downloading",
                     {{"fraction", 0.43}, {"phase", "downloading"}, {"filesCompleted", 3}, {"filesTotal", 7}},
                     ParakeetLoadProgress{0.43, "Downloading model (3 of 7 files)"}},
        ProgressCase{"compiling",
                     {{"fraction", 0.9}, {"phase", "compiling"}, {"file", "model.safetensors"}},
                     ParakeetLoadProgress{0.9, "Preparing model.safetensors"}},
        ProgressCase{"listing",
                     {{"fraction", 0.0}, {"phase", "listing"}},
                     ParakeetLoadProgress{0, "Checking model files"}},
        ProgressCase{"unknown", {{"fraction", 0.5}, {"phase", "thinking"}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Expected pauses for one result object; the first number in each pause is a word index and the
// second is the gap in seconds.
struct PauseCase {
    const char* name;
    QJsonObject result;
    QList<ParakeetPause> expected;
};

class ParakeetPauseTest : public ::testing::TestWithParam<PauseCase> {};

TEST_P(ParakeetPauseTest, FindsGapsOfAtLeastFiftyFiveHundredths) {
    EXPECT_EQ(ParakeetRuntime::pauses(GetParam().result), GetParam().expected);
}

// Three tokens are enough for pauses to be looked for; the oneToken case shows that a single token
// gives none.
const auto kThreeTokens = timings("token", {{"a", 0, 0.1}, {"b", 1, 1.1}, {"c", 2, 2.1}});

INSTANTIATE_TEST_SUITE_P(
    Cases, ParakeetPauseTest,
    ::testing::Values(
        PauseCase{
            "gapsJustBelowAndAtTheThreshold",
            {{"tokens", kThreeTokens},
             {"words", timings("word", {{"one", 0.0, 1.0}, {"two", 1.549, 2.0}, {"three", 2.55, 3.0}})}},
            {ParakeetPause{1, 2.55 - 2.0}}},
        PauseCase{
            "aGapOfExactlyTheThresholdThatRoundsBelowIt",
            {{"tokens", kThreeTokens}, {"words", timings("word", {{"a", 0.0, 0.02}, {"b", 0.57, 0.9}})}},
            {ParakeetPause{0, 0.57 - 0.02}}},
        PauseCase{"noTimings", {{"text", "hello"}}, {}},
        PauseCase{"oneToken",
                  {{"tokens", timings("token", {{"a", 0, 0.1}})},
                   {"words", timings("word", {{"a", 0, 0.1}, {"b", 5, 6}})}},
                  {}},
        PauseCase{"oneWord", {{"tokens", kThreeTokens}, {"words", timings("word", {{"abc", 0, 2.1}})}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParakeetRuntimeTest, TranscribeLoadsFirstWithoutProgressThenTranscribes) {
    auto future = m_runtime.transcribe("/tmp/recording.wav");
    auto prepare = m_engine->call(0);
    EXPECT_EQ(prepare.method, "speech.prepare");
    EXPECT_FALSE(prepare.progress);
    // Holds the load for 50 ms, so inferenceSeconds must cover the wait for the model as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_engine->succeed(0, {});
    auto transcribe = m_engine->call(1);
    EXPECT_EQ(transcribe.method, "speech.transcribe");
    EXPECT_EQ(transcribe.params, (QJsonObject{{"audioPath", "/tmp/recording.wav"}}));
    m_engine->succeed(1, {{"text", " Hello there. "},
                          {"durationSeconds", 2.5},
                          {"tokens", kThreeTokens},
                          {"words", timings("word", {{"Hello", 0.0, 0.4}, {"there.", 1.2, 1.6}})}});

    auto outcome = Outcome<ParakeetTranscription>::fromFuture(future);
    ASSERT_TRUE(outcome.hasValue());
    // The engine's text is kept unchanged, surrounding spaces included.
    EXPECT_EQ(outcome.value().text, " Hello there. ");
    EXPECT_EQ(outcome.value().audioSeconds, 2.5);
    EXPECT_GE(outcome.value().inferenceSeconds, 0.05) << "includes the wait for the model";
    // Hello ends at 0.4 and there. starts at 1.2, a gap of 0.8 s, which is at least 0.55, so it is
    // a pause after word 0.
    EXPECT_EQ(outcome.value().pauses, (QList<ParakeetPause>{{0, 1.2 - 0.4}}));

    auto second = m_runtime.transcribe("/tmp/second.wav");
    EXPECT_EQ(m_engine->call(2).method, "speech.transcribe") << "the model stays loaded";
    m_engine->succeed(2, {{"text", "again"}});
    EXPECT_EQ(Outcome<ParakeetTranscription>::fromFuture(second).value().text, "again");
}

TEST_F(ParakeetRuntimeTest, AnEmptyTranscriptKeepsItsTimes) {
    // With every prepare answered at once, call 0 is the transcribe request.
    m_engine->answerAlways("speech.prepare", {});
    auto future = m_runtime.transcribe("/tmp/silence.wav");
    m_engine->succeed(
        0, {{"text", ""}, {"durationSeconds", 1.0}, {"tokens", QJsonArray{}}, {"words", QJsonArray{}}});
    auto outcome = Outcome<ParakeetTranscription>::fromFuture(future);
    ASSERT_TRUE(outcome.hasValue());
    EXPECT_EQ(outcome.value().text, "");
    EXPECT_EQ(outcome.value().audioSeconds, 1.0);
    EXPECT_GT(outcome.value().inferenceSeconds, 0);
    // An empty transcript still keeps its audio and inference times and gives no pauses.
    EXPECT_TRUE(outcome.value().pauses.isEmpty());
}

TEST_F(ParakeetRuntimeTest, PassesEngineFailuresOnUnchanged) {
    auto loadFails = m_runtime.transcribe("/tmp/a.wav");
    m_engine->fail(0, "No space left on device");
    EXPECT_EQ(failureOf(loadFails), "No space left on device");

    m_engine->answerAlways("speech.prepare", {});
    auto recognitionFails = m_runtime.transcribe("/tmp/a.wav");
    // Call 0 was the failed prepare; the answered-always prepare is not in the list, so call 1 is
    // the transcribe.
    m_engine->fail(1, "Cannot read /tmp/a.wav");
    EXPECT_EQ(failureOf(recognitionFails), "Cannot read /tmp/a.wav");
}

TEST_F(ParakeetRuntimeTest, CancellingATranscriptionCancelsTheEngineRequest) {
    m_engine->answerAlways("speech.prepare", {});
    auto future = m_runtime.transcribe("/tmp/a.wav");
    auto request = m_engine->call(0).promise->future();
    future.cancel();
    EXPECT_TRUE(Outcome<ParakeetTranscription>::fromFuture(future).isCancelled());
    // Cancellation may reach the engine request asynchronously, so the test polls for up to 5
    // seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!request.isCanceled() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(request.isCanceled());
}

TEST_F(ParakeetRuntimeTest, AsksTheEngineWhetherTheModelFilesArePresent) {
    m_engine->answerAlways("speech.modelsPresent", {{"present", true}, {"folder", "/models"}});
    auto outcome = Outcome<bool>::fromFuture(m_runtime.modelFilesPresent());
    ASSERT_TRUE(outcome.hasValue());
    EXPECT_TRUE(outcome.value());
}

} // namespace
