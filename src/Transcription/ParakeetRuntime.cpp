#include "Transcription/ParakeetRuntime.h"

#include "Core/Async.h"

#include <QJsonArray>
#include <chrono>
#include <thread>

namespace {

constexpr double kPauseSeconds = 0.55;
// Word times are sums of 80 ms frames; a gap of exactly 0.55 s must not be lost to rounding.
constexpr double kPauseTolerance = 1e-9;

// Waits for future unless the caller is cancelled first, in which case it cancels the future too.
template <class T, class U>
std::optional<Outcome<T>> awaitUnlessCancelled(QFuture<T> future, QPromise<U>& caller) {
    while (!future.isFinished()) {
        if (caller.isCanceled()) {
            future.cancel();
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Outcome<T>::fromFuture(future);
}

} // namespace

ParakeetRuntime::ParakeetRuntime(std::shared_ptr<EngineClientProtocol> engine)
    : m_engine(std::move(engine)) {}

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
    if (result.value("tokens").toArray().size() <= 1 || words.size() <= 1)
        return found;
    for (qsizetype k = 0; k + 1 < words.size(); ++k) {
        double gap =
            words[k + 1].toObject().value("start").toDouble() - words[k].toObject().value("end").toDouble();
        if (gap >= kPauseSeconds - kPauseTolerance)
            found.append(ParakeetPause{static_cast<int>(k), gap});
    }
    return found;
}

QFuture<bool> ParakeetRuntime::modelFilesPresent() {
    auto engine = m_engine;
    return runInBackground<bool>([engine](QPromise<bool>& promise) {
        auto outcome = Outcome<QJsonObject>::fromFuture(engine->request("speech.modelsPresent", {}));
        if (outcome.hasError())
            outcome.rethrow();
        if (outcome.hasValue())
            promise.addResult(outcome.value().value("present").toBool());
    });
}

QFuture<void> ParakeetRuntime::loadedManager(ParakeetProgressHandler progress) {
    // Looked at inside the run, so a load that ends just before it cannot be followed by a second one.
    return m_state->loads.join([this, &progress] {
        return m_state->manager ? QtFuture::makeReadyFuture() : startLoad(std::move(progress));
    });
}

QFuture<void> ParakeetRuntime::startLoad(ParakeetProgressHandler progress) {
    EngineProgressHandler adapter;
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
    auto started = std::chrono::steady_clock::now();
    auto loaded = loadedManager({});
    auto engine = m_engine;
    return runInBackground<ParakeetTranscription>([engine, loaded, started,
                                                   audioFile](QPromise<ParakeetTranscription>& promise) {
        auto load = awaitUnlessCancelled(loaded, promise);
        if (!load || load->isCancelled())
            return;
        if (load->hasError())
            load->rethrow();
        auto recognised =
            awaitUnlessCancelled(engine->request("speech.transcribe", {{"audioPath", audioFile}}), promise);
        if (!recognised || recognised->isCancelled())
            return;
        if (recognised->hasError())
            recognised->rethrow();
        const auto& result = recognised->value();
        ParakeetTranscription transcription;
        transcription.text = result.value("text").toString();
        transcription.audioSeconds = result.value("durationSeconds").toDouble();
        transcription.inferenceSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        transcription.pauses = pauses(result);
        promise.addResult(transcription);
    });
}
