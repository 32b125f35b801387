#include "Cleanup/MLXQwenCleanupModelRuntime.h"
#include "Cleanup/QwenCleanupModelManager.h"
#include "Core/Async.h"
#include "Support/TestSupport.h"
#include "Worker/EngineClient.h"
#include "engines/hub/FixtureHub.h"

#include <QCoreApplication>
#include <QDir>
#include <gtest/gtest.h>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// Forwards to the real client and notes which methods were asked for.
class RecordingEngineClient : public EngineClientProtocol {
public:
    explicit RecordingEngineClient(EngineClientProtocol& upstream) : m_upstream(upstream) {}

    QFuture<QJsonObject> request(const QString& method, const QJsonObject& params,
                                 EngineProgressHandler progress) override {
        {
            std::lock_guard lock(m_mutex);
            m_methods.append(method);
        }
        return m_upstream.request(method, params, std::move(progress));
    }

    qsizetype count(const QString& method) const {
        std::lock_guard lock(m_mutex);
        return m_methods.count(method);
    }

private:
    EngineClientProtocol& m_upstream;
    mutable std::mutex m_mutex;
    QStringList m_methods;
};

QString words(int count) {
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(QStringLiteral("word%1").arg(i % 10));
    return list.join(QLatin1Char(' '));
}

TEST(QwenCleanupModelIntegration, PreparesFromTheHubThenCleansUpInChunks) {
    ScratchDirectory scratch;
    std::string repository = MLXQwenCleanupModelRuntime::repositoryId.toStdString();
    std::string revision = MLXQwenCleanupModelRuntime::revision.toStdString();
    FixtureHub hub({{repository, LLM_TINY_MODEL_DIR}}, {"--commit", repository + "=" + revision},
                   scratch.file(QStringLiteral("hub.log")).toStdString());
    qputenv("HF_ENDPOINT", QByteArray::fromStdString(hub.endpoint()));
    qputenv("HF_HUB_CACHE", scratch.file(QStringLiteral("hub-cache")).toLocal8Bit());

    EngineClient client({QCoreApplication::applicationDirPath() + QStringLiteral("/orlavine-engine"), 60s});
    RecordingEngineClient engine(client);
    MLXQwenCleanupModelRuntime runtime(engine);
    QwenCleanupModelManager manager(runtime);
    QList<ModelManagerState> states;
    QObject::connect(&manager, &QwenCleanupModelManager::stateChanged,
                     [&](const ModelManagerState& state) { states.append(state); });

    auto preparation = manager.prepare();
    ASSERT_TRUE(waitUntil([&] { return preparation.isFinished(); }, 120s));
    ASSERT_EQ(manager.state(), ModelManagerState::ready()) << manager.state().message.toStdString();
    ASSERT_GE(states.size(), 3);
    EXPECT_EQ(states.front(),
              ModelManagerState::preparing(0, QStringLiteral("Checking large language model files")));
    EXPECT_TRUE(std::any_of(states.begin(), states.end(), [](const ModelManagerState& state) {
        return state.phase == QStringLiteral("Downloading large language model") && state.progress > 0 &&
               state.progress < 1;
    }));
    EXPECT_EQ(states[states.size() - 2],
              ModelManagerState::preparing(1, QStringLiteral("Loading large language model")));
    EXPECT_EQ(engine.count(QStringLiteral("llm.generate")), 1);
    QDir snapshot(scratch.file(QStringLiteral(
                      "hub-cache/models--mlx-community--Qwen2.5-0.5B-Instruct-4bit/snapshots/")) +
                  MLXQwenCleanupModelRuntime::revision);
    EXPECT_TRUE(snapshot.exists(QStringLiteral("model.safetensors")));
    EXPECT_TRUE(snapshot.exists(QStringLiteral("tokenizer.json")));

    auto first = Outcome<QString>::fromFuture(runtime.cleanup(words(130)));
    ASSERT_TRUE(first.hasValue());
    EXPECT_EQ(engine.count(QStringLiteral("llm.generate")), 4);
    EXPECT_EQ(engine.count(QStringLiteral("llm.prepare")), 1);
    // Greedy decoding: the same transcript gives the same text.
    auto second = Outcome<QString>::fromFuture(runtime.cleanup(words(130)));
    ASSERT_TRUE(second.hasValue());
    EXPECT_EQ(second.value(), first.value());
}

} // namespace
