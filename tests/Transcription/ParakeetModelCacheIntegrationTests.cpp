/*
 * Runs the real engine worker against a local fixture hub that serves a speech model folder, with
 * the model cache kept in a scratch directory, to check how preparation recovers from a damaged
 * cache. One test cuts a cached weights file short and expects only that file to be fetched again.
 * The other serves a config that does not match the weights and expects one refetch, then a failed
 * state. A later prepare must return that state again without sending new requests. Each Launch
 * builds a fresh worker, runtime and manager, so a later Launch sees only what earlier ones left
 * on disk.
 */
#include "Support/LogCapture.h"
#include "Support/PublishedModelStates.h"
#include "Support/TestSupport.h"
#include "Transcription/ParakeetModelManager.h"
#include "Transcription/ParakeetRuntime.h"
#include "Worker/EngineClient.h"
#include "engines/hub/FixtureHub.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The hub serves the model under this repository id, and cachedFile builds the cache folder name
// from it.
const std::string kRepository = "mlx-community/parakeet-tdt-0.6b-v2";
// The speech model's pinned short commit, as the fixture hub's one commit.
const std::string kPinnedRevision = "8ae1553";
// The short revision plus 33 zeros gives a 40-character commit id, and the hub is told to report
// it as the repository's commit.
const std::string kPinnedCommit = kPinnedRevision + std::string(33, '0');
// This prefix is counted in the captured log to tell how many times a refetch began.
const QString kRefetchLine =
    QStringLiteral("Parakeet model cache failed to load; removing it and downloading the model again: ");

// One run of the application's speech model: its own worker, runtime and manager.
struct Launch {
    // Prepares and waits for the outcome; the final state.
    ModelManagerState prepare() {
        // Waits up to 120 seconds. On a timeout it records a test failure but still returns
        // whatever state the manager holds.
        auto preparation = manager.prepareIfNeeded();
        EXPECT_TRUE(waitUntil([&] { return preparation.isFinished(); }, 120s));
        return manager.state();
    }

    // The worker executable is looked for beside the test binary.
    std::shared_ptr<EngineClient> client = std::make_shared<EngineClient>(EngineClient::Options{
        QCoreApplication::applicationDirPath() + QStringLiteral("/orlavine-engine"), 60s});
    std::shared_ptr<ParakeetRuntime> runtime = std::make_shared<ParakeetRuntime>(client);
    // The same runtime is passed twice, both as the runtime and as the source that answers whether
    // model files are present.
    ParakeetModelManager manager{runtime, runtime};
    // Records the states the manager publishes, so a test can count how many were failures.
    PublishedModelStates states{manager};
};

// Used to count request kinds in the hub's request log by substring.
size_t countContaining(const std::vector<std::string>& lines, const std::string& part) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

class ParakeetModelCacheIntegration : public ::testing::Test {
protected:
    // Must run before any Launch is created, so that the worker starts with these environment
    // variables set.
    void serve(const fs::path& folder) {
        m_hub = std::make_unique<FixtureHub>(
            std::vector<FixtureHub::Repository>{{kRepository, folder}},
            std::vector<std::string>{"--commit", kRepository + "=" + kPinnedCommit},
            m_scratch.file(QStringLiteral("hub.log")).toStdString());
        qputenv("HF_ENDPOINT", QByteArray::fromStdString(m_hub->endpoint()));
        // The model cache is kept in the scratch directory, so each test starts with an empty
        // cache.
        qputenv("ORLAVINE_SPEECH_MODELS_DIR",
                QString(m_scratch.file(QStringLiteral("speech-models"))).toLocal8Bit());
    }

    // Reads the commit recorded under refs for the pinned revision and looks up the file in that
    // snapshot. canonical resolves any symbolic links, so the returned path is the stored file
    // itself, and it throws if the file is missing.
    fs::path cachedFile(const std::string& name) const {
        fs::path repository = m_scratch.file(QStringLiteral("speech-models")).toStdString();
        repository /= "models--mlx-community--parakeet-tdt-0.6b-v2";
        return fs::canonical(
            repository / "snapshots" /
            readFile(QString::fromStdString(repository / "refs" / kPinnedRevision)).toStdString() / name);
    }

    ScratchDirectory m_scratch;
    std::unique_ptr<FixtureHub> m_hub;
};

TEST_F(ParakeetModelCacheIntegration, ACachedWeightsFileCutShortIsFetchedAgainAndLoads) {
    serve(SPEECH_SPEAKING_MODEL_DIR);
    {
        // The first Launch is scoped so its worker is gone before the cache is damaged.
        Launch first;
        ASSERT_EQ(first.prepare(), ModelManagerState::ready()) << first.manager.state().message.toStdString();
    }
    auto weights = cachedFile("model.safetensors");
    // Halves the cached weights file, for example 1000 bytes becomes 500.
    fs::resize_file(weights, fs::file_size(weights) / 2);
    // Only requests made after this point, by the second Launch, are checked below.
    auto requestsBefore = m_hub->requests().size();

    LogCapture log;
    Launch second;
    ASSERT_EQ(second.prepare(), ModelManagerState::ready()) << second.manager.state().message.toStdString();
    EXPECT_EQ(second.states.failed(), 0);
    // No refetch log line appears, because the short file is caught before a load is tried.
    EXPECT_EQ(log.text().count(kRefetchLine), 0) << "the cut file is found before it is loaded";
    auto requests = m_hub->requests();
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(requestsBefore));
    EXPECT_EQ(countContaining(requests, "GET /api/models/"), 1u);
    EXPECT_EQ(countContaining(requests, "GET /cdn/"), 1u) << "only the damaged file is fetched again";
    // The repaired file must have the served file's full size again.
    EXPECT_EQ(fs::file_size(weights),
              fs::file_size(fs::path(SPEECH_SPEAKING_MODEL_DIR) / "model.safetensors"));
}

TEST_F(ParakeetModelCacheIntegration, AHubServingTheSameWrongConfigEndsFailedAfterOneRefetch) {
    const fs::path served = m_scratch.file(QStringLiteral("served")).toStdString();
    fs::create_directories(served);
    // The weights are copied unchanged; only the config's encoder.d_model is altered, so the
    // weights no longer match it.
    fs::copy_file(fs::path(SPEECH_SPEAKING_MODEL_DIR) / "model.safetensors", served / "model.safetensors");
    auto config =
        QJsonDocument::fromJson(readFile(QStringLiteral(SPEECH_SPEAKING_MODEL_DIR "/config.json"))).object();
    auto encoder = config.value("encoder").toObject();
    encoder.insert("d_model", 48);
    config.insert("encoder", encoder);
    writeFile(QString::fromStdString(served / "config.json"), QJsonDocument(config).toJson());
    serve(served);

    LogCapture log;
    Launch launch;
    auto state = launch.prepare();
    ASSERT_EQ(state.kind, ModelManagerState::Kind::Failed);
    EXPECT_EQ(state.message,
              QStringLiteral("model tensor encoder.pre_encode.out.bias has shape [32], expected [48]"));
    EXPECT_EQ(launch.states.failed(), 1) << "preparing until the refetched files failed too";
    EXPECT_EQ(log.text().count(kRefetchLine), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Parakeet model preparation failed: ") + state.message));
    auto requests = m_hub->requests();
    // The message's count of three is one commit listing, one download and one refetch.
    EXPECT_EQ(countContaining(requests, "GET /api/models/"), 3u)
        << "the commit list once for the pinned short commit, then one download, one refetch";
    EXPECT_EQ(countContaining(requests, "GET /cdn/"), 2u) << "files that match the hub's checksums are kept";

    // A second prepare returns the stored failure and sends nothing to the hub.
    EXPECT_EQ(launch.prepare(), state);
    EXPECT_EQ(m_hub->requests().size(), requests.size()) << "no refetch loop";
    EXPECT_EQ(log.text().count(kRefetchLine), 1);
}

} // namespace
