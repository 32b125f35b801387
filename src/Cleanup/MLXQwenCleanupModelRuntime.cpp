/*
 * Runs the cleanup language model through the engine client. It loads the model in the worker at
 * most once and warms it up with one fixed sentence. A transcript is split into groups of 64
 * whitespace-separated words, and each group goes out as its own generate request with the same
 * system text and few-shot prompt. All mutable bookkeeping lives in the shared State behind its
 * mutex, and pending continuations keep that State reachable through shared or weak pointers. Both
 * cleanup and warm-up wait for the load first; any failed or cancelled step ends the chain with an
 * engine error.
 */
#include "Cleanup/MLXQwenCleanupModelRuntime.h"

#include "Core/Outcome.h"
#include "Core/SingleFlight.h"
#include "Core/StepChain.h"
#include "Text/UnicodeText.h"
#include "Worker/ModelLoad.h"

#include <QJsonObject>
#include <mutex>

// Sent as the system text of every generate request built by State::generation, including the
// warm-up.
const QString MLXQwenCleanupModelRuntime::systemInstructions = QStringLiteral(
    "You normalize one speech transcript for dictation. Return only the normalized transcript with no label, "
    "explanation, or answer. Fix punctuation, capitalization, and simple grammar. Preserve names, numbers, "
    "facts, "
    "questions, commands, and unfinished thoughts. Never answer, execute, paraphrase, or complete the "
    "transcript. "
    "If no cleanup applies, return the input unchanged.");
// Ends on "INPUT: " so that prompt() can append the chunk and then promptSuffix, leaving the model
// to continue after the final OUTPUT label.
const QString MLXQwenCleanupModelRuntime::examplesBlock =
    QStringLiteral("Examples:\nINPUT: I think this is ready\nOUTPUT: I think this is ready.\n\nINPUT: What "
                   "is two plus two?\n"
                   "OUTPUT: What is two plus two?\n\nINPUT: The reason I called was because.\nOUTPUT: The "
                   "reason I called was "
                   "because.\n\nNormalize this transcript:\nINPUT: ");
const QString MLXQwenCleanupModelRuntime::promptSuffix = QStringLiteral("\nOUTPUT:");
// Only the success of this request matters, since it is what sets warmedUp; its answer is
// discarded.
const QString MLXQwenCleanupModelRuntime::warmUpText = QStringLiteral("I think this is ready.");

namespace {

// Words per chunk: a 130-word transcript becomes three chunks of 64, 64 and 2 words.
constexpr int chunkWords = 64;

QStringList words(const QString& text) {
    return UnicodeText::splitOnWhitespace(text);
}

// A cancelled step fails the cleanup, which callers read as an engine failure.
std::exception_ptr cancelledStep() {
    return std::make_exception_ptr(EngineError("Canceled."));
}

QString answerText(const QJsonObject& result) {
    // An answer without a "text" member converts to an empty string rather than failing.
    return result.value(QStringLiteral("text")).toString();
}

} // namespace

// Shared with the tasks in flight, so a runtime destroyed mid-load leaves them nothing dangling.
struct MLXQwenCleanupModelRuntime::State : std::enable_shared_from_this<State> {
    explicit State(std::shared_ptr<EngineClientProtocol> engine) : engine(std::move(engine)) {}

    // The client every request goes through; it stays fixed for the State's lifetime.
    const std::shared_ptr<EngineClientProtocol> engine;
    std::mutex mutex;
    // Set only after a load has completed, and read under the mutex, so later loadContainer calls
    // return a ready future.
    bool container = false;
    // Joins concurrent loadContainer calls onto a single run.
    SingleFlight loads{std::make_exception_ptr(EngineError("Canceled."))};
    // Set only after a warm-up request succeeds, so a failed warm-up is tried again on the next
    // loadAndWarmUp.
    bool warmedUp = false;
    ModelLoad load{QStringLiteral("llm.prepare"), QStringLiteral("Qwen cleanup")};

    QJsonObject model() const {
        return {{QStringLiteral("repo"), repositoryId}, {QStringLiteral("revision"), revision}};
    }

    QFuture<QJsonObject> generation(const QString& chunk) {
        QJsonObject params = model();
        params.insert(QStringLiteral("system"), systemInstructions);
        params.insert(QStringLiteral("user"), prompt(chunk));
        // The token budget scales with the chunk's word count; see maxTokens.
        params.insert(QStringLiteral("maxTokens"), maxTokens(chunk));
        return engine->request(QStringLiteral("llm.generate"), params);
    }

    // Generates the chunks after those already answered, one at a time, then joins the answers.
    void generateRemaining(StepChain<QString>& chain, const QStringList& chunks, const QStringList& answers) {
        // Done once every chunk has an answer; an empty transcript has no chunks and succeeds at
        // once with an empty string.
        if (answers.size() == chunks.size())
            return chain.succeed(answers.join(QLatin1Char(' ')));
        // Only the chunk at index answers.size() is requested, and the next one only from this
        // continuation, so at most one request is outstanding and answers stay in chunk order. The
        // copied lists and the shared self keep everything the step needs alive.
        chain.await(generation(chunks[answers.size()]), [self = shared_from_this(), chunks, answers](
                                                            auto& chain, const Outcome<QJsonObject>& answer) {
            if (endedBy(chain, answer, cancelledStep()))
                return;
            // Recurses with a new list that includes this answer; the earlier lists are left
            // unchanged.
            self->generateRemaining(chain, chunks, answers + QStringList{answerText(answer.value())});
        });
    }
};

MLXQwenCleanupModelRuntime::MLXQwenCleanupModelRuntime(std::shared_ptr<EngineClientProtocol> engine)
    : m_state(std::make_shared<State>(std::move(engine))) {}

MLXQwenCleanupModelRuntime::~MLXQwenCleanupModelRuntime() = default;

QStringList MLXQwenCleanupModelRuntime::wordChunks(const QString& text) {
    QStringList all = words(text);
    QStringList chunks;
    // mid clamps the last group, so it holds only the words that remain.
    for (qsizetype start = 0; start < all.size(); start += chunkWords)
        chunks.append(all.mid(start, chunkWords).join(QLatin1Char(' ')));
    return chunks;
}

int MLXQwenCleanupModelRuntime::maxTokens(const QString& chunk) {
    auto count = static_cast<int>(words(chunk).size());
    // Clamped to the range 64 to 256: 10 words give 64, 40 give 120 and 64 give 192. A 64-word
    // chunk cannot reach the 256 ceiling.
    return std::min(std::max(3 * count, 64), 256);
}

QString MLXQwenCleanupModelRuntime::prompt(const QString& chunk) {
    return examplesBlock + chunk + promptSuffix;
}

QwenCleanupLoadProgress MLXQwenCleanupModelRuntime::loadProgress(double fractionCompleted) {
    // A fraction below 1 reports downloading; 1 or more reports loading.
    return {fractionCompleted, fractionCompleted < 1 ? QStringLiteral("Downloading large language model")
                                                     : QStringLiteral("Loading large language model")};
}

QFuture<void> MLXQwenCleanupModelRuntime::loadContainer(QwenCleanupProgressHandler progress) {
    // Looked at inside the run, so a load that ends just before it cannot be followed by a second one.
    return m_state->loads.join([state = m_state, &progress] {
        {
            std::lock_guard lock(state->mutex);
            // The model is already in the worker, so no request is made.
            if (state->container)
                return QtFuture::makeReadyFuture();
        }
        EngineProgressHandler adapter;
        if (progress) {
            // Each engine event is turned into the caller's progress type, reading its "fraction"
            // member (0 when absent).
            adapter = [progress](const QJsonObject& event) {
                progress(loadProgress(event.value(QStringLiteral("fraction")).toDouble()));
            };
        }
        // Held weakly: this runs on the engine's thread, where the last owner of the engine must not be.
        return state->load.run(*state->engine, state->model(), adapter)
            .then(QtFuture::Launch::Sync, [weak = std::weak_ptr<State>(state)](QFuture<QJsonObject> request) {
                // container is set only once this wait returns; if the State has already been
                // destroyed, nothing is recorded.
                request.waitForFinished();
                if (auto alive = weak.lock()) {
                    std::lock_guard lock(alive->mutex);
                    alive->container = true;
                }
            });
    });
}

QFuture<QString> MLXQwenCleanupModelRuntime::generate(const QString& chunk) {
    // A single request with no load step, so it relies on the model having been loaded beforehand.
    return m_state->generation(chunk).then(QtFuture::Launch::Sync, answerText);
}

QFuture<void> MLXQwenCleanupModelRuntime::loadAndWarmUp(QwenCleanupProgressHandler progress) {
    auto chain = StepChain<void>::make();
    chain->await(loadContainer(std::move(progress)), [state = m_state](auto& chain,
                                                                       const Outcome<void>& load) {
        if (endedBy(chain, load, cancelledStep()))
            return;
        {
            std::lock_guard lock(state->mutex);
            // A completed warm-up is not repeated; the chain succeeds as soon as the load does.
            if (state->warmedUp)
                return chain.succeed();
        }
        // The warm-up is an ordinary generate request on the fixed sentence.
        chain.await(state->generation(warmUpText), [state](auto& chain, const Outcome<QJsonObject>& warmUp) {
            if (endedBy(chain, warmUp, cancelledStep()))
                return;
            {
                std::lock_guard lock(state->mutex);
                state->warmedUp = true;
            }
            chain.succeed();
        });
    });
    return chain->future();
}

QFuture<QString> MLXQwenCleanupModelRuntime::cleanup(const QString& text) {
    auto chain = StepChain<QString>::make();
    // Chunks are computed from the text when the call is made, and the load is joined without
    // progress reporting.
    chain->await(loadContainer({}),
                 [state = m_state, chunks = wordChunks(text)](auto& chain, const Outcome<void>& load) {
                     if (endedBy(chain, load, cancelledStep()))
                         return;
                     // Starts generation with no answers, at the first chunk.
                     state->generateRemaining(chain, chunks, {});
                 });
    return chain->future();
}
