#pragma once

#include "Cleanup/LocalTranscriptCleanupRuntime.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <functional>

struct ParakeetLoadProgress {
    double fractionCompleted = 0;
    QString phase;

    bool operator==(const ParakeetLoadProgress&) const = default;
};

struct ParakeetTranscription {
    // As the recogniser returned it, not trimmed.
    QString text;
    double audioSeconds = 0;
    // From the start of the call (before the recogniser is obtained) to the engine's return.
    double inferenceSeconds = 0;
    QList<ParakeetPause> pauses;

    bool operator==(const ParakeetTranscription&) const = default;
};

using ParakeetProgressHandler = std::function<void(const ParakeetLoadProgress&)>;

// The speech runtime as the model manager and the transcription client see it. Failures are
// exceptions derived from std::exception whose what() is the user-facing description (UTF-8).
class ParakeetRuntimeProtocol {
public:
    virtual ~ParakeetRuntimeProtocol() = default;
    // Transcribes a 16 kHz mono WAV file (any audio file the engine can read), loading the model
    // first when needed.
    virtual QFuture<ParakeetTranscription> transcribe(const QString& audioFile) = 0;
    // Downloads when missing, loads once per process; progress may be empty and may be called on any thread.
    virtual QFuture<void> loadedManager(ParakeetProgressHandler progress) = 0;
};
