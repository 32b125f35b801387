/*
 * Runs the cleanup model end to end against a local fixture hub and the real engine worker, with
 * the hub endpoint and cache directory pointed into a scratch directory through environment
 * variables. Launch bundles one client, runtime, manager and state recorder, so a test can start a
 * fresh run on the same cache, as a restarted application would. The tests damage the cached or
 * the served weights by halving the safetensors file. They then check the manager's final state,
 * the log's refetch line and the hub's request log, counting only the requests of interest.
 * RecordingEngineClient sits between runtime and client and counts worker methods such as
 * llm.generate.
 */
#include "Cleanup/MLXQwenCleanupModelRuntime.h"
#include "Cleanup/QwenCleanupModelManager.h"
#include "Core/Outcome.h"
#include "Support/LogCapture.h"
#include "Support/PublishedModelStates.h"
#include "Support/TestSupport.h"
#include "Worker/EngineClient.h"
#include "engines/hub/FixtureHub.h"

#include <QCoreApplication>
#include <QDir>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// Forwards to the real client and notes which methods were asked for.
class RecordingEngineClient : public EngineClientProtocol {
public:
    // Holds a reference, so the upstream client must outlive this recorder.
    explicit RecordingEngineClient(EngineClientProtocol& upstream) : m_upstream(upstream) {}

    QFuture<QJsonObject> request(const QString& method, const QJsonObject& params,
                                 EngineProgressHandler progress) override {
        {
            // The lock covers only the list; the upstream request is made after it is released, so
            // the lock is never held while that call runs.
            std::lock_guard lock(m_mutex);
            m_methods.append(method);
        }
        return m_upstream.request(method, params, std::move(progress));
    }

    // Counts recorded calls whose name is exactly this method; for example, 4 for llm.generate
    // after one warm-up and three chunked generations.
    qsizetype count(const QString& method) const {
        std::lock_guard lock(m_mutex);
        return m_methods.count(method);
    }

private:
    EngineClientProtocol& m_upstream;
    // Declared mutable so that the const count() can lock it.
    mutable std::mutex m_mutex;
    QStringList m_methods;
};

// One run of the application's cleanup model: its own worker, runtime and manager.
struct Launch {
    // Prepares and waits for the outcome; the final state.
    ModelManagerState prepare() {
        // Starts preparation and polls for up to two minutes, because a first run downloads and
        // loads the model. An unmet wait is recorded as a failure, but the current state is still
        // returned so the caller's assertion can show it.
        auto preparation = manager.prepare();
        EXPECT_TRUE(waitUntil([&] { return preparation.isFinished(); }, 120s));
        return manager.state();
    }

    // Member order matters: the client is built first, the runtime takes it, the manager takes the
    // runtime and states observes the manager. Members are destroyed in reverse order, so the
    // observer goes first and the client last.
    std::shared_ptr<EngineClient> client = std::make_shared<EngineClient>(EngineClient::Options{
        QCoreApplication::applicationDirPath() + QStringLiteral("/orlavine-engine"), 60s});
    MLXQwenCleanupModelRuntime runtime{client};
    QwenCleanupModelManager manager{runtime};
    PublishedModelStates states{manager};
};

// The warning logged when a cached model fails to load and is deleted for a fresh download. The
// tests count its occurrences, so it must match the logged text exactly.
const QString kRefetchLine =
    QStringLiteral("Qwen cleanup model cache failed to load; removing it and downloading the model again: ");
// Taken from the runtime's pinned repository and revision, so the fixture hub serves that
// repository at that commit.
const std::string kRepository = MLXQwenCleanupModelRuntime::repositoryId.toStdString();
const std::string kRevision = MLXQwenCleanupModelRuntime::revision.toStdString();

// Counts substring matches over hub request lines; for example, two lines holding GET /api/models/
// give 2, whatever follows the path.
size_t countContaining(const std::vector<std::string>& lines, const std::string& part) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// Path of a file in the cache's snapshot folder for the pinned revision, in the layout the tests
// expect the download to create: models--org--name/snapshots/revision/file.
QString snapshotFile(const ScratchDirectory& scratch, const QString& name) {
    return scratch.file(
               QStringLiteral("hub-cache/models--mlx-community--Qwen2.5-0.5B-Instruct-4bit/snapshots/")) +
           MLXQwenCleanupModelRuntime::revision + QLatin1Char('/') + name;
}

// A truncated weights file in an otherwise ready cache must be noticed before loading. The second
// launch then refetches just that file, once, and never logs the load-failure refetch line.
TEST(QwenCleanupModelIntegration, ACachedWeightsFileCutShortIsFetchedAgainAndLoads) {
    ScratchDirectory scratch;
    FixtureHub hub({{kRepository, LLM_TINY_MODEL_DIR}}, {"--commit", kRepository + "=" + kRevision},
                   scratch.file(QStringLiteral("hub.log")).toStdString());
    // Set before any Launch exists; qputenv changes the environment of the whole test process, not
    // just this test.
    qputenv("HF_ENDPOINT", QByteArray::fromStdString(hub.endpoint()));
    qputenv("HF_HUB_CACHE", scratch.file(QStringLiteral("hub-cache")).toLocal8Bit());
    {
        Launch first;
        ASSERT_EQ(first.prepare(), ModelManagerState::ready()) << first.manager.state().message.toStdString();
    }
    // canonical resolves the snapshot entry, which in a hub cache can be a link into the blob
    // store, so the resize hits the real bytes.
    auto weights =
        std::filesystem::canonical(snapshotFile(scratch, QStringLiteral("model.safetensors")).toStdString());
    // Halving the size, for example 1000 bytes to 500, leaves a truncated file that still exists
    // under its name.
    std::filesystem::resize_file(weights, std::filesystem::file_size(weights) / 2);
    // Remembers how many requests the first launch made, so that only the second launch's requests
    // are counted below.
    auto requestsBefore = hub.requests().size();

    LogCapture log;
    Launch second;
    ASSERT_EQ(second.prepare(), ModelManagerState::ready()) << second.manager.state().message.toStdString();
    EXPECT_EQ(second.states.failed(), 0);
    EXPECT_EQ(log.text().count(kRefetchLine), 0) << "the cut file is found before it is loaded";
    auto requests = hub.requests();
    // Drops the first launch's requests. The cast is needed because size() is unsigned and
    // iterator offsets are signed.
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(requestsBefore));
    // One metadata lookup and one weights download: only the damaged file is fetched again.
    EXPECT_EQ(countContaining(requests, "GET /api/models/"), 1u);
    EXPECT_EQ(countContaining(requests, "GET /cdn/" + kRepository + "/" + weights.filename().string()), 1u);
    // The refetched file must have the full byte size of the fixture's original.
    EXPECT_EQ(std::filesystem::file_size(weights),
              std::filesystem::file_size(std::filesystem::path(LLM_TINY_MODEL_DIR) / "model.safetensors"));
}

// When the hub itself serves the halved weights, the manager refetches once and fails. A second
// prepare must return the same failed state without any more hub traffic.
TEST(QwenCleanupModelIntegration, AHubServingTheSameBrokenFileEndsFailedAfterOneRefetch) {
    ScratchDirectory scratch;
    const std::filesystem::path served = scratch.file(QStringLiteral("served")).toStdString();
    std::filesystem::create_directories(served);
    // Copies the four fixture files into a served folder, so the copy can be damaged without
    // touching the shared fixture.
    for (const char* name : {"config.json", "model.safetensors", "tokenizer.json", "tokenizer_config.json"})
        std::filesystem::copy_file(std::filesystem::path(LLM_TINY_MODEL_DIR) / name, served / name);
    std::filesystem::resize_file(served / "model.safetensors",
                                 std::filesystem::file_size(served / "model.safetensors") / 2);
    FixtureHub hub({{kRepository, served}}, {"--commit", kRepository + "=" + kRevision},
                   scratch.file(QStringLiteral("hub.log")).toStdString());
    qputenv("HF_ENDPOINT", QByteArray::fromStdString(hub.endpoint()));
    qputenv("HF_HUB_CACHE", scratch.file(QStringLiteral("hub-cache")).toLocal8Bit());

    LogCapture log;
    Launch launch;
    auto state = launch.prepare();
    // ASSERT, so the checks of the failure message never run on a manager that did not fail.
    ASSERT_EQ(state.kind, ModelManagerState::Kind::Failed);
    EXPECT_TRUE(state.message.contains(QStringLiteral("model.safetensors"))) << state.message.toStdString();
    EXPECT_EQ(launch.states.failed(), 1) << "preparing until the refetched files failed too";
    EXPECT_EQ(log.text().count(kRefetchLine), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Qwen cleanup model preparation failed: ") + state.message));
    auto requests = hub.requests();
    EXPECT_EQ(countContaining(requests, "GET /api/models/"), 2u) << "one download, one refetch";
    EXPECT_EQ(countContaining(requests, "GET /" + kRepository + "/resolve/" + kRevision + "/config.json"), 1u)
        << "fetched once: the refetch keeps the config.json that matches its git blob id";
    EXPECT_EQ(countContaining(requests, "GET /cdn/"), 2u)
        << "the weights and tokenizer.json that verified are kept";

    // Preparing a failed manager again must give back the same state rather than start a third
    // fetch.
    EXPECT_EQ(launch.prepare(), state);
    EXPECT_EQ(hub.requests().size(), requests.size()) << "no refetch loop";
    EXPECT_EQ(log.text().count(kRefetchLine), 1);
}

// Builds count space-separated words cycling word0 to word9; words(3) is "word0 word1 word2", and
// words(130) repeats the ten 13 times.
QString words(int count) {
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(QStringLiteral("word%1").arg(i % 10));
    return list.join(QLatin1Char(' '));
}

// Drives one manager through download, load and warm-up while recording every state. It then
// cleans a long transcript, which the runtime is expected to split into several generations.
TEST(QwenCleanupModelIntegration, PreparesFromTheHubThenCleansUpInChunks) {
    ScratchDirectory scratch;
    std::string repository = MLXQwenCleanupModelRuntime::repositoryId.toStdString();
    std::string revision = MLXQwenCleanupModelRuntime::revision.toStdString();
    FixtureHub hub({{repository, LLM_TINY_MODEL_DIR}}, {"--commit", repository + "=" + revision},
                   scratch.file(QStringLiteral("hub.log")).toStdString());
    qputenv("HF_ENDPOINT", QByteArray::fromStdString(hub.endpoint()));
    qputenv("HF_HUB_CACHE", scratch.file(QStringLiteral("hub-cache")).toLocal8Bit());

    EngineClient client({QCoreApplication::applicationDirPath() + QStringLiteral("/orlavine-engine"), 60s});
    // Wraps the real client so that calls can be counted per worker method; the runtime only sees
    // the wrapper.
    auto engine = std::make_shared<RecordingEngineClient>(client);
    MLXQwenCleanupModelRuntime runtime(engine);
    QwenCleanupModelManager manager(runtime);
    QList<ModelManagerState> states;
    // Connected before prepare so that the very first preparing state is recorded.
    QObject::connect(&manager, &QwenCleanupModelManager::stateChanged,
                     [&](const ModelManagerState& state) { states.append(state); });

    auto preparation = manager.prepare();
    ASSERT_TRUE(waitUntil([&] { return preparation.isFinished(); }, 120s));
    ASSERT_EQ(manager.state(), ModelManagerState::ready()) << manager.state().message.toStdString();
    // At least a checking state, some progress and a loading state before ready.
    ASSERT_GE(states.size(), 3);
    EXPECT_EQ(states.front(),
              ModelManagerState::preparing(0, QStringLiteral("Checking large language model files")));
    // Only a strictly partial download fraction proves that progress was forwarded, rather than
    // just the 0 and 1 end points.
    EXPECT_TRUE(std::any_of(states.begin(), states.end(), [](const ModelManagerState& state) {
        return state.phase == QStringLiteral("Downloading large language model") && state.progress > 0 &&
               state.progress < 1;
    }));
    // The state just before ready is the loading phase at full progress.
    EXPECT_EQ(states[states.size() - 2],
              ModelManagerState::preparing(1, QStringLiteral("Loading large language model")));
    // Preparation's warm-up makes exactly one generation.
    EXPECT_EQ(engine->count(QStringLiteral("llm.generate")), 1);
    QDir snapshot(scratch.file(QStringLiteral(
                      "hub-cache/models--mlx-community--Qwen2.5-0.5B-Instruct-4bit/snapshots/")) +
                  MLXQwenCleanupModelRuntime::revision);
    EXPECT_TRUE(snapshot.exists(QStringLiteral("model.safetensors")));
    EXPECT_TRUE(snapshot.exists(QStringLiteral("tokenizer.json")));

    // 130 words must give three more generations (4 in total) and no second llm.prepare, so the
    // model loaded during preparation is reused.
    auto first = Outcome<QString>::fromFuture(runtime.cleanup(words(130)));
    ASSERT_TRUE(first.hasValue());
    EXPECT_EQ(engine->count(QStringLiteral("llm.generate")), 4);
    EXPECT_EQ(engine->count(QStringLiteral("llm.prepare")), 1);
    // Greedy decoding: the same transcript gives the same text.
    auto second = Outcome<QString>::fromFuture(runtime.cleanup(words(130)));
    ASSERT_TRUE(second.hasValue());
    EXPECT_EQ(second.value(), first.value());
}

} // namespace
