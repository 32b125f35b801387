/*
 * Checks the cleanup model runtime against a fake engine: how text is split into word chunks and
 * how the token limit and prompts are built. It also checks how loading, refetching, warm-up,
 * failure and cancellation turn into llm.prepare and llm.generate requests. Tests install answer
 * callbacks that delay, fail or script each request, then count the recorded calls to see how many
 * loads and generations happened. Outcome wraps each future so a test can check for a value, an
 * error or cancellation, and errorOf turns a stored exception back into its message.
 */
#include "Cleanup/MLXQwenCleanupModelRuntime.h"
#include "Core/FailedFuture.h"
#include "Core/Outcome.h"
#include "Fakes/FakeEngineClient.h"
#include "Support/LogCapture.h"
#include "Support/TestSupport.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

namespace {

// Builds w1 w2 ... wN joined by the separator, so chunk contents and counts can be checked by word
// name.
QString wordsText(int count, const QString& separator = QStringLiteral(" ")) {
    QStringList words;
    for (int i = 1; i <= count; ++i)
        words.append(QStringLiteral("w%1").arg(i));
    return words.join(separator);
}

template <class T> Outcome<T> outcomeOf(QFuture<T> future) {
    return Outcome<T>::fromFuture(future);
}

// Only exceptions derived from std::exception are caught; their what() text is returned, read as
// UTF-8.
QString errorOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return QString::fromUtf8(exception.what());
    }
}

// Words are split on any whitespace and regrouped 64 to a chunk with single spaces. 130 words give
// 64, 64 and the last two, w129 w130, while blank input gives no chunks.
TEST(MLXQwenCleanupModelRuntime, WordChunksAreGroupsOf64Words) {
    EXPECT_TRUE(MLXQwenCleanupModelRuntime::wordChunks(QString()).isEmpty());
    EXPECT_TRUE(MLXQwenCleanupModelRuntime::wordChunks(QStringLiteral(" \n\t ")).isEmpty());
    EXPECT_EQ(MLXQwenCleanupModelRuntime::wordChunks(QStringLiteral("  one\ttwo \n three  ")),
              QStringList{QStringLiteral("one two three")});
    auto chunks = MLXQwenCleanupModelRuntime::wordChunks(wordsText(130, QStringLiteral(" \n ")));
    ASSERT_EQ(chunks.size(), 3);
    EXPECT_EQ(chunks[0], wordsText(64));
    EXPECT_EQ(chunks[1].split(QLatin1Char(' ')).size(), 64);
    EXPECT_TRUE(chunks[1].startsWith(QStringLiteral("w65 ")));
    EXPECT_EQ(chunks[2], QStringLiteral("w129 w130"));
}

class WordChunksAcross : public ::testing::TestWithParam<char16_t> {};

TEST_P(WordChunksAcross, EveryUnicodeWhiteSpace) {
    auto chunks = MLXQwenCleanupModelRuntime::wordChunks(wordsText(130, QString(QChar(GetParam()))));
    ASSERT_EQ(chunks.size(), 3);
    EXPECT_EQ(chunks[0], wordsText(64));
    EXPECT_EQ(chunks[2], QStringLiteral("w129 w130"));
}

// No-break, em, narrow no-break and ideographic spaces, the line and paragraph separators.
INSTANTIATE_TEST_SUITE_P(Separators, WordChunksAcross,
                         ::testing::Values(u'\u00A0', u'\u2003', u'\u202F', u'\u3000', u'\u2028', u'\u2029'));

// The limit is three tokens per word, clamped to 64..256. 21 words give 63, raised to 64; 22 give
// 66; 85 give 255; and 86 give 258, cut to 256. A no-break separator still splits words.
TEST(MLXQwenCleanupModelRuntime, TokenLimitIsThreePerWordBetween64And256) {
    const std::pair<int, int> cases[] = {{0, 64},   {5, 64},   {21, 64},  {22, 66},  {30, 90},
                                         {64, 192}, {85, 255}, {86, 256}, {200, 256}};
    for (auto [words, limit] : cases)
        EXPECT_EQ(MLXQwenCleanupModelRuntime::maxTokens(wordsText(words)), limit) << words;
    EXPECT_EQ(MLXQwenCleanupModelRuntime::maxTokens(wordsText(30, QString(QChar(0x00A0)))), 90);
}

TEST(MLXQwenCleanupModelRuntime, PromptTextsAndProgressPhases) {
    // The fixed lengths pin the prompt texts, so an edit that changes their length fails here. The
    // user prompt is the examples block, which ends with the INPUT label, then the chunk, then a
    // line with the OUTPUT label. A fraction below 1 is labelled as downloading and 1.0 as
    // loading.
    EXPECT_EQ(MLXQwenCleanupModelRuntime::systemInstructions.size(), 372);
    EXPECT_EQ(MLXQwenCleanupModelRuntime::examplesBlock.size(), 247);
    EXPECT_TRUE(MLXQwenCleanupModelRuntime::examplesBlock.endsWith(QStringLiteral("\nINPUT: ")));
    EXPECT_EQ(MLXQwenCleanupModelRuntime::prompt(QStringLiteral("so it goes")),
              MLXQwenCleanupModelRuntime::examplesBlock + QStringLiteral("so it goes\nOUTPUT:"));
    EXPECT_EQ(MLXQwenCleanupModelRuntime::loadProgress(0.4),
              (QwenCleanupLoadProgress{0.4, QStringLiteral("Downloading large language model")}));
    EXPECT_EQ(MLXQwenCleanupModelRuntime::loadProgress(1.0),
              (QwenCleanupLoadProgress{1.0, QStringLiteral("Loading large language model")}));
}

TEST(MLXQwenCleanupModelRuntime, CleanupLoadsOnceThenGeneratesEachChunkAndJoinsTheAnswers) {
    std::shared_ptr<FakeEngineClient> engine =
        std::make_shared<FakeEngineClient>(FakeEngineClient::Unanswered::answerLikeTheModel);
    MLXQwenCleanupModelRuntime runtime(engine);
    // 130 words make three chunks, generated in order and joined with spaces; the fake answers the
    // n-th generate with answer n.
    auto outcome = outcomeOf(runtime.cleanup(wordsText(130)));
    ASSERT_TRUE(outcome.hasValue());
    EXPECT_EQ(outcome.value(), QStringLiteral("answer 1 answer 2 answer 3"));

    auto prepares = engine->callsTo(QStringLiteral("llm.prepare"));
    ASSERT_EQ(prepares.size(), 1);
    EXPECT_EQ(prepares[0].params.value(QStringLiteral("repo")).toString(),
              QStringLiteral("mlx-community/Qwen2.5-0.5B-Instruct-4bit"));
    EXPECT_EQ(prepares[0].params.value(QStringLiteral("revision")).toString(),
              QStringLiteral("a5339a4131f135d0fdc6a5c8b5bbed2753bbe0f3"));
    auto generations = engine->callsTo(QStringLiteral("llm.generate"));
    ASSERT_EQ(generations.size(), 3);
    auto chunks = MLXQwenCleanupModelRuntime::wordChunks(wordsText(130));
    // Limits follow maxTokens: 64 words give 192, and the two-word last chunk gives 6, raised to
    // the floor of 64.
    const int limits[] = {192, 192, 64};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(generations[i].params.value(QStringLiteral("system")).toString(),
                  MLXQwenCleanupModelRuntime::systemInstructions);
        EXPECT_EQ(generations[i].params.value(QStringLiteral("user")).toString(),
                  MLXQwenCleanupModelRuntime::prompt(chunks[i]));
        EXPECT_EQ(generations[i].params.value(QStringLiteral("maxTokens")).toInt(), limits[i]);
    }

    // A second cleanup reuses the loaded model, so the prepare count stays at one.
    ASSERT_TRUE(outcomeOf(runtime.cleanup(QStringLiteral("one more"))).hasValue());
    EXPECT_EQ(engine->callsTo(QStringLiteral("llm.prepare")).size(), 1);
}

// Blank input still loads the model but yields no chunks, so nothing is generated and the result
// is empty.
TEST(MLXQwenCleanupModelRuntime, CleanupOfNoWordsLoadsButDoesNotGenerate) {
    std::shared_ptr<FakeEngineClient> engine =
        std::make_shared<FakeEngineClient>(FakeEngineClient::Unanswered::answerLikeTheModel);
    MLXQwenCleanupModelRuntime runtime(engine);
    auto outcome = outcomeOf(runtime.cleanup(QStringLiteral("  \n ")));
    ASSERT_TRUE(outcome.hasValue());
    EXPECT_EQ(outcome.value(), QString());
    EXPECT_EQ(engine->callsTo(QStringLiteral("llm.prepare")).size(), 1);
    EXPECT_TRUE(engine->callsTo(QStringLiteral("llm.generate")).isEmpty());
}

TEST(MLXQwenCleanupModelRuntime, ConcurrentLoadsShareOneAndOnlyTheFirstGetsProgress) {
    std::shared_ptr<FakeEngineClient> engine =
        std::make_shared<FakeEngineClient>(FakeEngineClient::Unanswered::answerLikeTheModel);
    // The load is held open and its progress handler kept, so a second loadContainer can start
    // while the first is still waiting.
    PendingRequest load;
    EngineProgressHandler loadProgress;
    engine->answer = [&](const FakeEngineClient::Call& call) {
        loadProgress = call.progress;
        return load.future();
    };
    MLXQwenCleanupModelRuntime runtime(engine);
    std::atomic<int> firstReports = 0, secondReports = 0;
    auto first = runtime.loadContainer([&](const QwenCleanupLoadProgress&) { ++firstReports; });
    // Waiting for the prepare request makes sure the first load is in flight before the second
    // call joins it.
    ASSERT_TRUE(waitUntil([&] { return engine->callsTo(QStringLiteral("llm.prepare")).size() == 1; }));
    auto second = runtime.loadContainer([&](const QwenCleanupLoadProgress&) { ++secondReports; });
    ASSERT_TRUE(loadProgress);
    // One progress report reaches only the first caller's handler; the second caller shares the
    // load's result but gets no reports.
    loadProgress({{QStringLiteral("fraction"), 0.5}});
    load.succeed();
    EXPECT_TRUE(outcomeOf(first).hasValue());
    EXPECT_TRUE(outcomeOf(second).hasValue());
    EXPECT_EQ(engine->callsTo(QStringLiteral("llm.prepare")).size(), 1);
    EXPECT_EQ(firstReports, 1);
    EXPECT_EQ(secondReports, 0);
    // Once the model is loaded, another loadContainer finishes without a new prepare.
    EXPECT_TRUE(outcomeOf(runtime.loadContainer({})).hasValue());
    EXPECT_EQ(engine->callsTo(QStringLiteral("llm.prepare")).size(), 1);
}

TEST(MLXQwenCleanupModelRuntime, FailedLoadIsRetriedByTheNextCall) {
    std::shared_ptr<FakeEngineClient> engine =
        std::make_shared<FakeEngineClient>(FakeEngineClient::Unanswered::answerLikeTheModel);
    // Every request fails, so the load fails and no generation is tried. After the answer is
    // cleared the next cleanup prepares again, so a failed load is not remembered.
    engine->answer = [](const FakeEngineClient::Call&) {
        return FakeEngineClient::failed(QStringLiteral("The hub is unreachable."));
    };
    MLXQwenCleanupModelRuntime runtime(engine);
    auto failed = outcomeOf(runtime.cleanup(QStringLiteral("hello there")));
    ASSERT_TRUE(failed.hasError());
    EXPECT_EQ(errorOf(failed.error()), QStringLiteral("The hub is unreachable."));
    EXPECT_TRUE(engine->callsTo(QStringLiteral("llm.generate")).isEmpty());
    engine->answer = {};
    EXPECT_TRUE(outcomeOf(runtime.cleanup(QStringLiteral("hello there"))).hasValue());
    EXPECT_EQ(engine->callsTo(QStringLiteral("llm.prepare")).size(), 2);
}

const QString kRefetchLine =
    QStringLiteral("Qwen cleanup model cache failed to load; removing it and downloading the model again: ");

// Answers the n-th llm.prepare with the n-th reply: empty for success, "damaged:" for files that do not load,
// "crash" for a load that ends the worker.
void answerPrepares(FakeEngineClient& engine, const QStringList& replies) {
    // The fake records a call before answering, so the count of prepares so far minus one is this
    // call's index, and replies past the list succeed. mid(8) drops the "damaged:" prefix so that
    // only the rest becomes the error message.
    engine.answer = [&engine, replies](const FakeEngineClient::Call& call) {
        if (call.method != QStringLiteral("llm.prepare"))
            return FakeEngineClient::finished({{QStringLiteral("text"), QStringLiteral("ok")}});
        auto index = engine.callsTo(call.method).size() - 1;
        QString reply = index < replies.size() ? replies[index] : QString();
        if (reply.isEmpty())
            return FakeEngineClient::finished({});
        if (reply.startsWith(QStringLiteral("damaged:")))
            return makeFailedFuture<QJsonObject>(DamagedModelError(reply.mid(8).toStdString()));
        if (reply == QStringLiteral("crash"))
            return makeFailedFuture<QJsonObject>(
                EngineStoppedError("The on-device engine stopped unexpectedly"));
        return FakeEngineClient::failed(reply);
    };
}

// A damaged first load leads to exactly one more prepare, with refetch set and the same revision.
// Its progress reaches the caller through loadProgress, and the log line appears once with the
// reason appended.
TEST(MLXQwenCleanupModelRuntime, CachedFilesThatDoNotLoadAreFetchedAgainOnce) {
    LogCapture log;
    std::shared_ptr<FakeEngineClient> engine =
        std::make_shared<FakeEngineClient>(FakeEngineClient::Unanswered::answerLikeTheModel);
    answerPrepares(*engine, {QStringLiteral("damaged:model.safetensors is empty")});
    MLXQwenCleanupModelRuntime runtime(engine);
    QList<QwenCleanupLoadProgress> reports;
    std::mutex reportsMutex;
    auto outcome = outcomeOf(runtime.loadAndWarmUp([&](const QwenCleanupLoadProgress& report) {
        std::lock_guard lock(reportsMutex);
        reports.append(report);
    }));
    ASSERT_TRUE(outcome.hasValue()) << errorOf(outcome.error()).toStdString();
    auto prepares = engine->callsTo(QStringLiteral("llm.prepare"));
    ASSERT_EQ(prepares.size(), 2);
    EXPECT_FALSE(prepares[0].params.contains(QStringLiteral("refetch")));
    EXPECT_EQ(prepares[1].params.value(QStringLiteral("refetch")), QJsonValue(true));
    EXPECT_EQ(prepares[1].params.value(QStringLiteral("revision")).toString(),
              MLXQwenCleanupModelRuntime::revision);
    ASSERT_TRUE(prepares[1].progress);
    prepares[1].progress({{QStringLiteral("fraction"), 0.25}});
    EXPECT_EQ(reports.last(), MLXQwenCleanupModelRuntime::loadProgress(0.25));
    EXPECT_EQ(log.text().count(kRefetchLine), 1);
    EXPECT_TRUE(log.contains(kRefetchLine + QStringLiteral("model.safetensors is empty")));
}

// A crash on load and again on the refetch fails with the engine's stop message after two
// prepares. The third scripted crash is never used: a later cleanup fails at once with a
// damaged-model error that asks for a restart, and no further prepare is sent.
TEST(MLXQwenCleanupModelRuntime, FilesThatCrashTheEngineAreFetchedAgainThenSetAside) {
    std::shared_ptr<FakeEngineClient> engine =
        std::make_shared<FakeEngineClient>(FakeEngineClient::Unanswered::answerLikeTheModel);
    answerPrepares(*engine, {QStringLiteral("crash"), QStringLiteral("crash"), QStringLiteral("crash")});
    MLXQwenCleanupModelRuntime runtime(engine);
    auto first = outcomeOf(runtime.loadAndWarmUp({}));
    ASSERT_TRUE(first.hasError());
    EXPECT_EQ(errorOf(first.error()), QStringLiteral("The on-device engine stopped unexpectedly"));
    auto prepares = engine->callsTo(QStringLiteral("llm.prepare"));
    ASSERT_EQ(prepares.size(), 2);
    EXPECT_EQ(prepares[1].params.value(QStringLiteral("refetch")), QJsonValue(true));

    auto later = outcomeOf(runtime.cleanup(QStringLiteral("hello there")));
    ASSERT_TRUE(later.hasError());
    EXPECT_TRUE(isDamagedModel(later.error()));
    EXPECT_TRUE(errorOf(later.error()).contains(QStringLiteral("restart Orlavine")))
        << errorOf(later.error()).toStdString();
    EXPECT_EQ(engine->callsTo(QStringLiteral("llm.prepare")).size(), 2) << "no worker loads them again";
}

// name labels the generated test, replies script successive prepares, failure is the first call's
// expected message, and prepares is the total count after two loadAndWarmUp calls.
struct RefetchCase {
    const char* name;
    QStringList replies;
    QString failure;
    qsizetype prepares;
};

class MLXQwenCleanupModelRefetch : public ::testing::TestWithParam<RefetchCase> {};

// Each case runs loadAndWarmUp twice; the second call must also fail, and the prepare count shows
// whether it fetched again.
TEST_P(MLXQwenCleanupModelRefetch, FailsWithTheLastErrorAndNeverLoops) {
    const auto& test = GetParam();
    std::shared_ptr<FakeEngineClient> engine =
        std::make_shared<FakeEngineClient>(FakeEngineClient::Unanswered::answerLikeTheModel);
    answerPrepares(*engine, test.replies);
    MLXQwenCleanupModelRuntime runtime(engine);
    auto first = outcomeOf(runtime.loadAndWarmUp({}));
    ASSERT_TRUE(first.hasError());
    EXPECT_EQ(errorOf(first.error()), test.failure);
    auto second = outcomeOf(runtime.loadAndWarmUp({}));
    ASSERT_TRUE(second.hasError());
    EXPECT_EQ(engine->callsTo(QStringLiteral("llm.prepare")).size(), test.prepares);
}

// In the first case the first call uses two prepares, the load and its refetch, and the second
// call loads once without a refetch, giving 3. In the second case each call loads damaged files
// and then fails to download, giving 2 plus 2. A plain download failure triggers no refetch, so
// each call prepares once.
INSTANTIATE_TEST_SUITE_P(
    Cases, MLXQwenCleanupModelRefetch,
    ::testing::Values(
        // Fetched again, still not loading: the retry loads once more and does not fetch a third time.
        RefetchCase{"filesThatStillDoNotLoad",
                    {"damaged:config.json has inconsistent attention heads",
                     "damaged:config.json has inconsistent attention heads",
                     "damaged:config.json has inconsistent attention heads"},
                    "config.json has inconsistent attention heads",
                    3},
        // A download that failed is no refetch: the retry fetches again.
        RefetchCase{"refetchNotDownloaded",
                    {"damaged:model.safetensors is empty", "Cannot reach the model hub",
                     "damaged:model.safetensors is empty", "Cannot reach the model hub"},
                    "Cannot reach the model hub",
                    4},
        RefetchCase{"downloadFailure",
                    {"Cannot reach the model hub", "Cannot reach the model hub"},
                    "Cannot reach the model hub",
                    2}),
    [](const auto& info) { return std::string(info.param.name); });

// The first call loads and then fails its warm-up generate. The second reuses the load and repeats
// only the warm-up, and the third sends nothing. The warm-up prompt is the five-word sentence,
// whose 15 tokens are raised to 64.
TEST(MLXQwenCleanupModelRuntime, WarmUpRunsOnceAndAFailedOneIsRepeatedWithoutReloading) {
    std::shared_ptr<FakeEngineClient> engine =
        std::make_shared<FakeEngineClient>(FakeEngineClient::Unanswered::answerLikeTheModel);
    bool failWarmUp = true;
    engine->answer = [&](const FakeEngineClient::Call& call) {
        if (call.method == QStringLiteral("llm.generate") && failWarmUp)
            return FakeEngineClient::failed(QStringLiteral("generation failed"));
        return FakeEngineClient::finished(
            {{QStringLiteral("text"), QStringLiteral("I think this is ready.")}});
    };
    MLXQwenCleanupModelRuntime runtime(engine);
    EXPECT_TRUE(outcomeOf(runtime.loadAndWarmUp({})).hasError());
    failWarmUp = false;
    EXPECT_TRUE(outcomeOf(runtime.loadAndWarmUp({})).hasValue());
    EXPECT_TRUE(outcomeOf(runtime.loadAndWarmUp({})).hasValue());
    EXPECT_EQ(engine->callsTo(QStringLiteral("llm.prepare")).size(), 1);
    auto generations = engine->callsTo(QStringLiteral("llm.generate"));
    ASSERT_EQ(generations.size(), 2);
    EXPECT_EQ(generations[1].params.value(QStringLiteral("user")).toString(),
              MLXQwenCleanupModelRuntime::prompt(QStringLiteral("I think this is ready.")));
    EXPECT_EQ(generations[1].params.value(QStringLiteral("maxTokens")).toInt(), 64);
}

// The second generate fails. Chunks run one after another, so the third is never sent and the
// whole cleanup carries that error.
TEST(MLXQwenCleanupModelRuntime, AFailingChunkFailsTheWholeCleanup) {
    std::shared_ptr<FakeEngineClient> engine =
        std::make_shared<FakeEngineClient>(FakeEngineClient::Unanswered::answerLikeTheModel);
    engine->answer = [&](const FakeEngineClient::Call& call) {
        if (call.method == QStringLiteral("llm.generate") && engine->callsTo(call.method).size() == 2)
            return FakeEngineClient::failed(QStringLiteral("out of memory"));
        return FakeEngineClient::finished({{QStringLiteral("text"), QStringLiteral("ok")}});
    };
    MLXQwenCleanupModelRuntime runtime(engine);
    auto outcome = outcomeOf(runtime.cleanup(wordsText(130)));
    ASSERT_TRUE(outcome.hasError());
    EXPECT_EQ(errorOf(outcome.error()), QStringLiteral("out of memory"));
    EXPECT_EQ(engine->callsTo(QStringLiteral("llm.generate")).size(), 2);
}

// The first chunk's generate is held open while the cleanup is cancelled. When that chunk then
// succeeds, the outcome is cancelled and no second chunk is requested.
TEST(MLXQwenCleanupModelRuntime, CancellingBetweenChunksStopsBeforeTheNextOne) {
    std::shared_ptr<FakeEngineClient> engine =
        std::make_shared<FakeEngineClient>(FakeEngineClient::Unanswered::answerLikeTheModel);
    PendingRequest firstChunk;
    engine->answer = [&](const FakeEngineClient::Call& call) {
        if (call.method == QStringLiteral("llm.generate"))
            return firstChunk.future();
        return FakeEngineClient::finished({});
    };
    MLXQwenCleanupModelRuntime runtime(engine);
    auto cleanup = runtime.cleanup(wordsText(130));
    ASSERT_TRUE(waitUntil([&] { return engine->callsTo(QStringLiteral("llm.generate")).size() == 1; }));
    cleanup.cancel();
    firstChunk.succeed({{QStringLiteral("text"), QStringLiteral("first")}});
    EXPECT_TRUE(outcomeOf(cleanup).isCancelled());
    EXPECT_EQ(engine->callsTo(QStringLiteral("llm.generate")).size(), 1);
}

} // namespace
