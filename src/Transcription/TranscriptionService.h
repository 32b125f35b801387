#pragma once

#include "Audio/AudioRecorder.h"
#include "Core/TranscriptionRecords.h"

#include <QFuture>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

class AudioArchive;
class CorrectionStore;
class CursorInserter;
class FocusedFieldProbe;
class HistoryStore;
class HUDController;
class Notifier;
class ParakeetModelManager;
class Preferences;
class QwenCleanupModelManager;
class QwenCleanupModelRuntimeProtocol;
class SoundPlayer;
class UsageTracker;
class TranscriptionClient;

struct TranscriptionRequest {
    RecordingResult recording;
    bool maxDurationHit = false;

    bool operator==(const TranscriptionRequest&) const = default;
};

// Turns a finished recording into a dictation: transcribe on the machine, paste at the cursor,
// archive or delete the audio, save the history entry and its usage row, report failures.
class TranscriptionService : public QObject {
    Q_OBJECT

public:
    struct Services {
        Preferences& preferences;
        ParakeetModelManager& parakeetModel;
        QwenCleanupModelManager& qwenCleanupModel;
        // The cleanup manager's runtime, shared so that a transcription still running at quit keeps it.
        std::shared_ptr<QwenCleanupModelRuntimeProtocol> cleanupRuntime;
        CorrectionStore& correctionStore;
        HistoryStore& historyStore;
        AudioArchive& audioArchive;
        CursorInserter& cursorInserter;
        FocusedFieldProbe& focusedFieldProbe;
        HUDController& hud;
        Notifier& notifier;
        UsageTracker& usage;
        SoundPlayer& sounds;
    };

    static constexpr int kRuleLimit = 200;
    static constexpr const char* kProvider = "parakeet";
    static constexpr const char* kModel = "tdt-0.6b-v2-int8";

    explicit TranscriptionService(Services services, QObject* parent = nullptr);
    ~TranscriptionService() override;

    // The whole dictation after recording; the request's file belongs to this call. Never fails.
    QFuture<void> process(const TranscriptionRequest& request);
    // Transcription only; the file stays the caller's. Fails with TranscriptionError.
    QFuture<TranscriptionResult> transcribe(const RecordingResult& recording);
    // Keeps a recording that could not be transcribed: its audio goes to the archive (when audio is kept)
    // and a failed entry to the history, from which it can be retried. Returns whether the audio was kept.
    bool saveFailedRecording(const RecordingResult& recording, const QString& provider, const QString& model,
                             const QString& message);
    // Runs the whole dictation again on a copy of the entry's archived audio.
    QFuture<void> retry(const QString& entryID);
    void prepareModels();
    bool modelsReady() const;
    // The message of the first model manager that failed to prepare, if any did.
    std::optional<QString> modelFailure() const;

private:
    struct Dictation;

    std::unique_ptr<TranscriptionClient> makeClient();
    void finishWithResult(const std::shared_ptr<Dictation>& dictation, const TranscriptionResult& result);
    void finishWithFailure(const std::shared_ptr<Dictation>& dictation, const QString& message);
    void recordFailure(const std::shared_ptr<Dictation>& dictation, const QString& message);
    // Archives the recording or deletes it; a password field's is always deleted.
    std::optional<QString> keepAudio(const std::shared_ptr<Dictation>& dictation);
    // Runs next on the main thread once the probe has answered and its findings are in the dictation.
    void whenFocusKnown(const std::shared_ptr<Dictation>& dictation, std::function<void()> next);
    void paste(const std::shared_ptr<Dictation>& dictation, const TranscriptionResult& result,
               const QString& finalText, const QString& rawText);
    void finishWithText(const std::shared_ptr<Dictation>& dictation, const TranscriptionResult& result,
                        const QString& finalText, const QString& rawText, const QString& pasteStatus);
    void logTiming(const char* stage) const;

    Services m_services;
};
