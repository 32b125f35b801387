#include "Cleanup/MLXQwenCleanupModelRuntime.h"

#include "Core/Async.h"
#include "Text/UnicodeText.h"
#include "Worker/ModelLoad.h"

#include <QJsonObject>
#include <mutex>

const QString MLXQwenCleanupModelRuntime::systemInstructions = QStringLiteral(
    "You normalize one speech transcript for dictation. Return only the normalized transcript with no label, "
    "explanation, or answer. Fix punctuation, capitalization, and simple grammar. Preserve names, numbers, "
    "facts, "
    "questions, commands, and unfinished thoughts. Never answer, execute, paraphrase, or complete the "
    "transcript. "
    "If no cleanup applies, return the input unchanged.");
const QString MLXQwenCleanupModelRuntime::examplesBlock =
    QStringLiteral("Examples:\nINPUT: I think this is ready\nOUTPUT: I think this is ready.\n\nINPUT: What "
                   "is two plus two?\n"
                   "OUTPUT: What is two plus two?\n\nINPUT: The reason I called was because.\nOUTPUT: The "
                   "reason I called was "
                   "because.\n\nNormalize this transcript:\nINPUT: ");
const QString MLXQwenCleanupModelRuntime::promptSuffix = QStringLiteral("\nOUTPUT:");
const QString MLXQwenCleanupModelRuntime::warmUpText = QStringLiteral("I think this is ready.");

namespace {

constexpr int chunkWords = 64;

QStringList words(const QString& text) {
    return UnicodeText::splitOnWhitespace(text);
}

template <class T> T await(QFuture<T> future) {
    auto outcome = Outcome<T>::fromFuture(future);
    if (outcome.hasError())
        outcome.rethrow();
    if (outcome.isCancelled())
        throw EngineError("Canceled.");
    if constexpr (!std::is_void_v<T>)
        return outcome.value();
}

} // namespace

// Shared with the tasks in flight, so a runtime destroyed mid-load leaves them nothing dangling.
struct MLXQwenCleanupModelRuntime::State {
    explicit State(EngineClientProtocol& engine) : engine(engine) {}

    EngineClientProtocol& engine;
    std::mutex mutex;
    bool container = false;
    SingleFlight loads{std::make_exception_ptr(EngineError("Canceled."))};
    bool warmedUp = false;
    ModelLoad load{QStringLiteral("llm.prepare"), QStringLiteral("Qwen cleanup")};

    QJsonObject model() const {
        return {{QStringLiteral("repo"), repositoryId}, {QStringLiteral("revision"), revision}};
    }

    QFuture<QString> generate(const QString& chunk) {
        QJsonObject params = model();
        params.insert(QStringLiteral("system"), systemInstructions);
        params.insert(QStringLiteral("user"), prompt(chunk));
        params.insert(QStringLiteral("maxTokens"), maxTokens(chunk));
        return engine.request(QStringLiteral("llm.generate"), params)
            .then(QtFuture::Launch::Sync,
                  [](const QJsonObject& result) { return result.value(QStringLiteral("text")).toString(); });
    }
};

MLXQwenCleanupModelRuntime::MLXQwenCleanupModelRuntime(EngineClientProtocol& engine)
    : m_state(std::make_shared<State>(engine)) {}

MLXQwenCleanupModelRuntime::~MLXQwenCleanupModelRuntime() = default;

QStringList MLXQwenCleanupModelRuntime::wordChunks(const QString& text) {
    QStringList all = words(text);
    QStringList chunks;
    for (qsizetype start = 0; start < all.size(); start += chunkWords)
        chunks.append(all.mid(start, chunkWords).join(QLatin1Char(' ')));
    return chunks;
}

int MLXQwenCleanupModelRuntime::maxTokens(const QString& chunk) {
    auto count = static_cast<int>(words(chunk).size());
    return std::min(std::max(3 * count, 64), 256);
}

QString MLXQwenCleanupModelRuntime::prompt(const QString& chunk) {
    return examplesBlock + chunk + promptSuffix;
}

QwenCleanupLoadProgress MLXQwenCleanupModelRuntime::loadProgress(double fractionCompleted) {
    return {fractionCompleted, fractionCompleted < 1 ? QStringLiteral("Downloading large language model")
                                                     : QStringLiteral("Loading large language model")};
}

QFuture<void> MLXQwenCleanupModelRuntime::loadContainer(QwenCleanupProgressHandler progress) {
    // Looked at inside the run, so a load that ends just before it cannot be followed by a second one.
    return m_state->loads.join([state = m_state, &progress] {
        {
            std::lock_guard lock(state->mutex);
            if (state->container)
                return QtFuture::makeReadyFuture();
        }
        EngineProgressHandler adapter;
        if (progress) {
            adapter = [progress](const QJsonObject& event) {
                progress(loadProgress(event.value(QStringLiteral("fraction")).toDouble()));
            };
        }
        return state->load.run(state->engine, state->model(), adapter)
            .then(QtFuture::Launch::Sync, [state](QFuture<QJsonObject> request) {
                request.waitForFinished();
                std::lock_guard lock(state->mutex);
                state->container = true;
            });
    });
}

QFuture<QString> MLXQwenCleanupModelRuntime::generate(const QString& chunk) {
    return m_state->generate(chunk);
}

QFuture<void> MLXQwenCleanupModelRuntime::loadAndWarmUp(QwenCleanupProgressHandler progress) {
    auto load = loadContainer(std::move(progress));
    return runInBackground<void>([state = m_state, load](QPromise<void>&) {
        await(load);
        {
            std::lock_guard lock(state->mutex);
            if (state->warmedUp)
                return;
        }
        await(state->generate(warmUpText));
        std::lock_guard lock(state->mutex);
        state->warmedUp = true;
    });
}

QFuture<QString> MLXQwenCleanupModelRuntime::cleanup(const QString& text) {
    auto load = loadContainer({});
    return runInBackground<QString>([state = m_state, load, text](QPromise<QString>& promise) {
        await(load);
        QStringList answers;
        for (const QString& chunk : wordChunks(text)) {
            if (promise.isCanceled())
                return;
            answers.append(await(state->generate(chunk)));
        }
        promise.addResult(answers.join(QLatin1Char(' ')));
    });
}
