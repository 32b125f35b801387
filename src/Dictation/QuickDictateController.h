#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <exception>
#include <optional>
#include <utility>

class AudioArchive;
class AudioRecorder;
class CorrectionStore;
class DictationSession;
class HistoryStore;
class Pasteboard;
class Preferences;
class TranscriptionService;
struct RecordingResult;
struct TranscriptionResult;
template <class T> class Outcome;

// Record, review and copy inside the main window: records from the microphone, transcribes, lets the
// user edit the text, then puts it on the clipboard and in the history, learning the edit as
// corrections. Nothing is pasted anywhere. It records through the dictation session, and lives as long
// as the application, so that a transcription finishes into its review while the window is closed.
// Main thread only.
class QuickDictateController : public QObject {
    Q_OBJECT
    Q_PROPERTY(float level READ level NOTIFY levelChanged)
    Q_PROPERTY(QString editedText READ editedText WRITE setEditedText NOTIFY editedTextChanged)
    Q_PROPERTY(QString startBlockedReason READ startBlockedReason NOTIFY startBlockedReasonChanged)

public:
    struct Services {
        DictationSession& session;
        // Only its levels: the session drives it.
        AudioRecorder& audioRecorder;
        HistoryStore& history;
        Preferences& preferences;
        AudioArchive& audioArchive;
        CorrectionStore& correctionStore;
        TranscriptionService& transcriptionService;
        Pasteboard& pasteboard;
    };

    struct Phase {
        enum class Kind { Reviewing, Error, Idle, Preparing, Recording, Transcribing, Done };

        static Phase reviewing(QString rawText, double audioSeconds, QString providerModel) {
            auto phase = of(Kind::Reviewing);
            phase.rawText = std::move(rawText);
            phase.audioSeconds = audioSeconds;
            phase.providerModel = std::move(providerModel);
            return phase;
        }
        static Phase error(QString message) {
            auto phase = of(Kind::Error);
            phase.message = std::move(message);
            return phase;
        }
        static Phase of(Kind kind) {
            Phase phase;
            phase.kind = kind;
            return phase;
        }

        Kind kind = Kind::Idle;
        // Reviewing: the trimmed text offered for editing, the audio's length and the result's
        // provider-and-model label.
        QString rawText;
        double audioSeconds = 0;
        QString providerModel;
        // Error: what the user is told.
        QString message;

        bool operator==(const Phase&) const = default;
    };

    static constexpr const char* kMicrophoneOff =
        "Microphone permission is off — enable it in your desktop's sound settings.";
    static constexpr const char* kNoAudio = "Recording produced no audio — try again.";
    static constexpr const char* kStillPreparing =
        "Orlavine is still preparing its on-device models. Check Settings → Transcription for progress.";
    // Followed by the reason the models could not be prepared.
    static constexpr const char* kModelsFailed = "Orlavine's on-device models could not be prepared: ";
    static constexpr const char* kRetryModels = " Try again in Settings → Transcription.";
    static constexpr const char* kNothingHeard = "Didn't catch anything — try again.";
    static constexpr const char* kNothingToSave = "Nothing to save.";

    explicit QuickDictateController(Services services, QObject* parent = nullptr);
    ~QuickDictateController() override;

    // Each acts only in its phase: start in idle, stopAndTranscribe in recording, copyAndSave in
    // reviewing. start and stopAndTranscribe return at once and finish later. start does nothing
    // while another recording holds the microphone (startBlockedReason says which).
    void start();
    void stopAndTranscribe();
    void copyAndSave();
    // Back to idle from any phase, discarding a recording in progress or under review. A start still
    // under way is cancelled, so the microphone goes off; a transcription under way still finishes into
    // its review, unless a new recording has begun meanwhile.
    void reset();

    const Phase& phase() const { return m_phase; }
    float level() const { return m_level; }
    const QString& editedText() const { return m_editedText; }
    // Why "Start recording" cannot start now, empty when it can.
    QString startBlockedReason() const;
    void setEditedText(const QString& text);

    // The message shown for a failed transcription.
    static QString transcriptionErrorMessage(const std::exception_ptr& error);
    // The provider and the model of a provider-and-model label: its first word and the rest.
    static std::pair<QString, QString> splitProviderModel(const QString& label);

Q_SIGNALS:
    void phaseChanged();
    void levelChanged(float level);
    void editedTextChanged(const QString& text);
    void startBlockedReasonChanged();

private:
    void finishStart(const Outcome<void>& started);
    void finishTranscription(const RecordingResult& recording, const Outcome<TranscriptionResult>& result);
    // Keeps a recording that could not be transcribed as a failed history entry and shows message, saying
    // where the audio went.
    void keepFailedRecording(const RecordingResult& recording, const QString& provider, const QString& model,
                             const QString& message);
    QString modelsNotReadyMessage() const;
    void subscribeToLevels();
    void dropLevelSubscription();
    // Lets go of the recording in progress, the mute and the file under review.
    void releaseRecording();
    void setPhase(Phase phase);
    void setLevel(float level);

    Services m_services;
    Phase m_phase;
    float m_level = 0;
    QString m_editedText;
    QMetaObject::Connection m_levelSubscription;
    std::optional<QString> m_pendingEntryID;
    std::optional<QString> m_pendingAudioURL;
    qint64 m_pendingDurationMs = 0;
    std::optional<QString> m_pendingRawTranscript;
    // Counts starts; a transcription begun under an earlier count finishes into nothing.
    quint64 m_attempt = 0;
};
