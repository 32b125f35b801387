/*
 * Talks to the engine worker through named requests: a file-presence query, the shared model load
 * and transcription. Load state lives in a shared Bookkeeping, so a load in flight can still
 * record its result after the runtime is destroyed. loadedManager sends every caller through one
 * SingleFlight. transcribe waits for that load, without progress, before asking for recognition,
 * then adds timing and pauses. The static helpers turn the engine's JSON into user-facing progress
 * text and a pause list.
 */
#include "Transcription/ParakeetRuntime.h"

#include "Core/Outcome.h"
#include "Core/StepChain.h"

#include <QJsonArray>
#include <chrono>

namespace {

constexpr double kPauseSeconds = 0.55;
// Word times are sums of 80 ms frames; a gap of exactly 0.55 s must not be lost to rounding.
constexpr double kPauseTolerance = 1e-9;

} // namespace

ParakeetRuntime::ParakeetRuntime(std::shared_ptr<EngineClientProtocol> engine)
    : m_engine(std::move(engine)) {}

// A missing fraction reads as 0. A downloading event with filesCompleted 2 and filesTotal 5 reads
// "Downloading model (2 of 5 files)". Unknown phases give nullopt, and the adapter then forwards
// nothing.
std::optional<ParakeetLoadProgress> ParakeetRuntime::loadProgress(const QJsonObject& event) {
    auto phase = event.value("phase").toString();
    auto fraction = event.value("fraction").toDouble();
    if (phase == "downloading")
        return ParakeetLoadProgress{fraction, QStringLiteral("Downloading model (%1 of %2 files)")
                                                  .arg(event.value("filesCompleted").toInt())
                                                  .arg(event.value("filesTotal").toInt())};
    if (phase == "compiling")
        return ParakeetLoadProgress{fraction, "Preparing " + event.value("file").toString()};
    if (phase == "listing")
        return ParakeetLoadProgress{fraction, QStringLiteral("Checking model files")};
    return std::nullopt;
}

QList<ParakeetPause> ParakeetRuntime::pauses(const QJsonObject& result) {
    QList<ParakeetPause> found;
    auto words = result.value("words").toArray();
    // A result needs at least two tokens and two words to have a gap at all.
    if (result.value("tokens").toArray().size() <= 1 || words.size() <= 1)
        return found;
    for (qsizetype k = 0; k + 1 < words.size(); ++k) {
        double gap =
            words[k + 1].toObject().value("start").toDouble() - words[k].toObject().value("end").toDouble();
        // The pause's index is the word before the gap. If word 0 ends at 1.0 and word 1 starts at
        // 1.6, the result is {0, 0.6}. Overlapping words give negative gaps and never qualify.
        if (gap >= kPauseSeconds - kPauseTolerance)
            found.append(ParakeetPause{static_cast<int>(k), gap});
    }
    return found;
}

QFuture<bool> ParakeetRuntime::modelFilesPresent() {
    // A missing "present" field reads as false.
    return m_engine->request("speech.modelsPresent", {})
        .then(QtFuture::Launch::Sync,
              [](const QJsonObject& result) { return result.value("present").toBool(); });
}

QFuture<void> ParakeetRuntime::loadedManager(ParakeetProgressHandler progress) {
    // Looked at inside the run, so a load that ends just before it cannot be followed by a second one.
    return m_state->loads.join([this, &progress] {
        // A model already recorded as loaded gives a ready future; otherwise this call starts the
        // one load.
        return m_state->manager ? QtFuture::makeReadyFuture() : startLoad(std::move(progress));
    });
}

QFuture<void> ParakeetRuntime::startLoad(ParakeetProgressHandler progress) {
    EngineProgressHandler adapter;
    // With no handler, the adapter stays empty and no progress handler goes to the engine.
    if (progress) {
        adapter = [progress = std::move(progress)](const QJsonObject& event) {
            if (auto report = loadProgress(event))
                progress(*report);
        };
    }
    return m_state->load.run(*m_engine, {}, adapter)
        .then(QtFuture::Launch::Sync, [state = m_state](QFuture<QJsonObject> request) {
            request.waitForFinished();
            state->manager = true;
        });
}

QFuture<ParakeetTranscription> ParakeetRuntime::transcribe(const QString& audioFile) {
    // Taken before the load, so the first transcription's inference time includes loading the
    // model.
    auto started = std::chrono::steady_clock::now();
    auto chain = StepChain<ParakeetTranscription>::make();
    // The steps capture the engine pointer, not this, so they do not reach into the runtime once
    // it is gone.
    auto engine = m_engine;
    chain->await(loadedManager({}), [engine, audioFile, started](auto& chain, const Outcome<void>& load) {
        if (endedBy(chain, load))
            return;
        chain.await(engine->request("speech.transcribe", {{"audioPath", audioFile}}),
                    [started](auto& chain, const Outcome<QJsonObject>& recognised) {
                        if (endedBy(chain, recognised))
                            return;
                        const auto& result = recognised.value();
                        ParakeetTranscription transcription;
                        transcription.text = result.value("text").toString();
                        transcription.audioSeconds = result.value("durationSeconds").toDouble();
                        transcription.inferenceSeconds =
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                        // Pauses come from the same recognition result as the text.
                        transcription.pauses = pauses(result);
                        chain.succeed(std::move(transcription));
                    });
    });
    return chain->future();
}
