#pragma once

#include "Core/SingleFlight.h"
#include "Transcription/ParakeetModelFiles.h"
#include "Transcription/ParakeetRuntimeProtocol.h"
#include "Worker/EngineClientProtocol.h"
#include "Worker/ModelLoad.h"

#include <QJsonObject>
#include <atomic>
#include <memory>
#include <optional>

// The speech model in the engine worker: downloaded when missing and loaded at most once per process through
// one shared load; each transcription then only pays for recognition.
class ParakeetRuntime : public ParakeetRuntimeProtocol, public ParakeetModelFiles {
public:
    explicit ParakeetRuntime(std::shared_ptr<EngineClientProtocol> engine);

    QFuture<ParakeetTranscription> transcribe(const QString& audioFile) override;
    QFuture<void> loadedManager(ParakeetProgressHandler progress) override;
    QFuture<bool> modelFilesPresent() override;

    // The engine's progress event as the user sees it; empty for a phase it does not name.
    static std::optional<ParakeetLoadProgress> loadProgress(const QJsonObject& event);
    // Gaps of 0.55 s or more between consecutive words of the engine's result.
    static QList<ParakeetPause> pauses(const QJsonObject& result);

private:
    // Shared with the load in flight, which may outlive the runtime.
    struct Bookkeeping {
        // The recogniser lives in the worker; this records that it was loaded.
        std::atomic<bool> manager = false;
        ModelLoad load{QStringLiteral("speech.prepare"), QStringLiteral("Parakeet")};
        SingleFlight loads{std::make_exception_ptr(EngineError("The model load was cancelled"))};
    };

    QFuture<void> startLoad(ParakeetProgressHandler progress);

    const std::shared_ptr<EngineClientProtocol> m_engine;
    const std::shared_ptr<Bookkeeping> m_state = std::make_shared<Bookkeeping>();
};
