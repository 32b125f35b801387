/*
 * Drives Quick Dictate through its phases: Preparing while the session starts, Recording,
 * Transcribing, Reviewing a transcript the user may edit, and Done once copyAndSave has put the
 * text on the clipboard, archived or deleted the audio and written a history entry; failures end
 * in an error phase. m_attempt counts starts so that answers belonging to an earlier start are
 * dropped. The pending entry ID, audio path, raw transcript and duration carry one recording from
 * stop through review to the save, and releaseRecording and reset clear them. Recorder levels
 * reach setLevel only while the connection made by subscribeToLevels is held.
 */
#include "Dictation/QuickDictateController.h"

#include "Audio/AudioArchive.h"
#include "Audio/AudioRecorder.h"
#include "Core/Deliver.h"
#include "Core/Logger.h"
#include "Core/Outcome.h"
#include "Core/TranscriptionRecords.h"
#include "Dictation/DictationSession.h"
#include "Notices/Notifier.h"
#include "Platform/Clipboard/Pasteboard.h"
#include "Storage/CorrectionStore.h"
#include "Storage/HistoryStore.h"
#include "Storage/Preferences.h"
#include "Text/DiffEngine.h"
#include "Text/UnicodeText.h"
#include "Transcription/TranscriptionService.h"

#include <QDateTime>
#include <QPointer>
#include <QUuid>

namespace {

// History entry IDs are upper-case UUIDs without braces.
QString newEntryID() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

QuickDictateController::QuickDictateController(Services services, QObject* parent)
    : QObject(parent), m_services(services) {
    // The blocked reason is read from the session's owner, so each session change may change it.
    connect(&m_services.session, &DictationSession::changed, this,
            &QuickDictateController::startBlockedReasonChanged);
    // A dead input records nothing more: transcribe what it captured.
    connect(&m_services.session, &DictationSession::interrupted, this, [this](DictationOwner owner) {
        // Interruptions of other owners are ignored, and stopAndTranscribe itself does nothing
        // unless recording.
        if (owner == DictationOwner::QuickDictate)
            stopAndTranscribe();
    });
}

// Cancels a start or recording of this owner and deletes a recording held for review.
QuickDictateController::~QuickDictateController() {
    releaseRecording();
}

QString QuickDictateController::startBlockedReason() const {
    return m_services.session.busyReason(DictationOwner::QuickDictate);
}

void QuickDictateController::start() {
    // Starts only from Idle with the session free, and clears whatever the previous run left
    // pending.
    if (m_phase.kind != Phase::Kind::Idle || !startBlockedReason().isEmpty())
        return;
    m_pendingEntryID.reset();
    m_pendingAudioURL.reset();
    m_pendingRawTranscript.reset();
    m_pendingDurationMs = 0;
    setEditedText({});
    setPhase(Phase::of(Phase::Kind::Preparing));
    // Only start() bumps the counter, so reset() alone does not disown an answer in flight.
    const quint64 attempt = ++m_attempt;
    // Subscribed before the start so the first levels captured are shown.
    subscribeToLevels();
    auto started = m_services.session.start(DictationOwner::QuickDictate, true);
    // A denied microphone answers at once.
    if (started.isFinished()) {
        finishStart(Outcome<void>::fromFuture(started));
        return;
    }
    // An answer is used only for this attempt while still Preparing; after a reset or a newer
    // start it is dropped.
    deliver(started, this, [this, attempt](const Outcome<void>& outcome) {
        if (attempt == m_attempt && m_phase.kind == Phase::Kind::Preparing)
            finishStart(outcome);
    });
}

// MicrophoneOff gets its own message; any other failure, including errors that are not session
// errors (swallowed by the catch-all), or a cancellation reads "Couldn't start recording:" with
// failureMessage's text, "Canceled." for a cancel.
void QuickDictateController::finishStart(const Outcome<void>& started) {
    if (started.hasValue()) {
        setPhase(Phase::of(Phase::Kind::Recording));
        return;
    }
    dropLevelSubscription();
    if (started.hasError()) {
        try {
            started.rethrow();
        } catch (const DictationSessionError& error) {
            if (error.kind() == DictationSessionError::Kind::MicrophoneOff) {
                setPhase(Phase::error(kMicrophoneOff));
                return;
            }
        } catch (...) {
        }
    }
    const QString description = DictationSession::failureMessage(started);
    Logger::shared().warn("Quick Dictate start failed: " + description);
    setPhase(Phase::error("Couldn't start recording: " + description));
}

void QuickDictateController::stopAndTranscribe() {
    if (m_phase.kind != Phase::Kind::Recording)
        return;
    // Leaving Recording first makes a second stop or interruption return at the check above.
    setPhase(Phase::of(Phase::Kind::Transcribing));
    dropLevelSubscription();
    setLevel(0);
    auto recording = m_services.session.stop(DictationOwner::QuickDictate);
    // The session gives nothing when it no longer records for Quick Dictate.
    if (!recording) {
        setPhase(Phase::error(kNoAudio));
        return;
    }
    // With models not ready the recording is kept as a failed one under provider "on-device" with
    // an empty model, and preparation is started again.
    if (!m_services.transcriptionService.modelsReady()) {
        // Read before preparing again: a new preparation replaces the failed state.
        const QString message = modelsNotReadyMessage();
        m_services.transcriptionService.prepareModels();
        keepFailedRecording(*recording, "on-device", {}, message);
        return;
    }
    m_pendingEntryID = newEntryID();
    // Truncated to whole milliseconds: 2.5037 seconds becomes 2503.
    m_pendingDurationMs = static_cast<qint64>(recording->durationSeconds * 1000);
    QPointer<QuickDictateController> self(this);
    const quint64 attempt = m_attempt;
    // Delivered to the long-lived service: a transcription that ends after the controller is gone still
    // deletes its recording. One that ends after a reset still shows its review, unless the user has
    // started anew since.
    deliver(m_services.transcriptionService.transcribe(*recording), &m_services.transcriptionService,
            [self, attempt, entryID = *m_pendingEntryID,
             recording = *recording](const Outcome<TranscriptionResult>& result) {
                // The recording is deleted when the controller is gone, a newer start has begun,
                // or the phase has moved on to anything but Transcribing or Idle; the entry ID is
                // written back because reset() cleared it.
                if (!self || attempt != self->m_attempt ||
                    (self->m_phase.kind != Phase::Kind::Transcribing &&
                     self->m_phase.kind != Phase::Kind::Idle)) {
                    removeFileQuietly(recording.path);
                    return;
                }
                self->m_pendingEntryID = entryID;
                self->finishTranscription(recording, result);
            });
}

// With failure "Disk full" the message is kModelsFailed, "Disk full." and kRetryModels; a reason
// already ending in a period is left as it is, and no failure means still preparing.
QString QuickDictateController::modelsNotReadyMessage() const {
    const auto failure = m_services.transcriptionService.modelFailure();
    if (!failure)
        return kStillPreparing;
    QString reason = *failure;
    if (!reason.endsWith('.'))
        reason += '.';
    return kModelsFailed + reason + kRetryModels;
}

void QuickDictateController::keepFailedRecording(const RecordingResult& recording, const QString& provider,
                                                 const QString& model, const QString& message) {
    // Whether the audio was saved chooses the body text shown; the controller stops pointing at
    // the file either way.
    const bool audioSaved =
        m_services.transcriptionService.saveFailedRecording(recording, provider, model, message);
    m_pendingAudioURL.reset();
    setPhase(Phase::error(Notifier::transcriptionFailureBody(message, audioSaved)));
}

void QuickDictateController::finishTranscription(const RecordingResult& recording,
                                                 const Outcome<TranscriptionResult>& result) {
    // A cancelled transcription is reported as TranscriptionError::canceled, so the user reads
    // "Canceled." and the recording is still kept as failed.
    if (!result.hasValue()) {
        const auto error =
            result.hasError() ? result.error() : std::make_exception_ptr(TranscriptionError::canceled());
        Logger::shared().warn("Quick Dictate transcribe failed: " + describeFailure(error));
        keepFailedRecording(recording, TranscriptionService::kProvider, TranscriptionService::kModel,
                            transcriptionErrorMessage(error));
        return;
    }
    const auto& transcription = result.value();
    const QString finalText = UnicodeText::trimmedWhitespace(transcription.text);
    // A transcript of only whitespace counts as nothing heard, and its recording is deleted.
    if (finalText.isEmpty()) {
        setPhase(Phase::error(kNothingHeard));
        removeFileQuietly(recording.path);
        m_pendingAudioURL.reset();
        return;
    }
    m_pendingAudioURL = recording.path;
    // Falls back to the final text when the recogniser's text was the same.
    m_pendingRawTranscript =
        UnicodeText::trimmedWhitespace(transcription.rawText.value_or(transcription.text));
    setEditedText(finalText);
    // The engine's length is preferred; 0 or less falls back to the recording's duration.
    setPhase(Phase::reviewing(
        finalText, transcription.audioSeconds > 0 ? transcription.audioSeconds : recording.durationSeconds,
        transcription.providerModelLabel));
}

void QuickDictateController::copyAndSave() {
    if (m_phase.kind != Phase::Kind::Reviewing)
        return;
    // The text shown for review is the baseline the edit is compared with.
    const QString offered = m_phase.rawText;
    const QString edited = UnicodeText::trimmedWhitespace(m_editedText);
    if (edited.isEmpty()) {
        setPhase(Phase::error(kNothingToSave));
        return;
    }
    // Without an entry ID it returns still Reviewing, with the clipboard untouched.
    if (!m_pendingEntryID || m_pendingEntryID->isEmpty())
        return;
    const QString rawTranscript = m_pendingRawTranscript.value_or(offered);
    const bool wasEdited = edited != offered;
    // Corrections are learned only from edits, from the offered text to the edited one.
    if (wasEdited) {
        const auto pairs = DiffEngine::corrections(offered, edited);
        if (!pairs.empty())
            m_services.correctionStore.ingest(pairs);
    }
    m_services.pasteboard.clear();
    m_services.pasteboard.setString(edited);

    std::optional<QString> audioPath;
    // With keepAudio the file is moved under the entry ID; otherwise it is deleted.
    if (m_pendingAudioURL && m_services.preferences.keepAudio()) {
        audioPath = m_services.audioArchive.archive(*m_pendingAudioURL, *m_pendingEntryID);
        // A move that failed leaves the recording among the temporary files, where nothing refers to it.
        if (!audioPath)
            removeFileQuietly(*m_pendingAudioURL);
    } else if (m_pendingAudioURL) {
        removeFileQuietly(*m_pendingAudioURL);
    }

    // A label of "engine large v3" gives provider "engine" and model "large v3".
    const auto [provider, model] = splitProviderModel(m_phase.providerModel);
    const auto now = QDateTime::currentDateTimeUtc();
    TranscriptionEntry entry;
    entry.id = *m_pendingEntryID;
    entry.createdAt = now;
    entry.durationMs = m_pendingDurationMs;
    entry.provider = provider;
    entry.model = model;
    entry.rawTranscript = rawTranscript;
    entry.finalTranscript = edited;
    entry.cleanupApplied = false;
    entry.audioPath = audioPath;
    entry.pasteStatus = "pasted";
    entry.transcriptionStatus = "ok";
    if (wasEdited)
        entry.editedAt = now;
    m_services.history.save(entry);

    // Cleared so a later reset() does not delete the file again.
    m_pendingAudioURL.reset();
    m_pendingEntryID.reset();
    m_pendingRawTranscript.reset();
    setPhase(Phase::of(Phase::Kind::Done));
}

// Does not bump m_attempt: a transcription still running may land in Idle and show its review.
void QuickDictateController::reset() {
    releaseRecording();
    setLevel(0);
    m_pendingEntryID.reset();
    m_pendingRawTranscript.reset();
    setPhase(Phase::of(Phase::Kind::Idle));
}

void QuickDictateController::releaseRecording() {
    dropLevelSubscription();
    // A no-op in the session when it is not Quick Dictate's start or recording.
    m_services.session.cancel(DictationOwner::QuickDictate);
    if (m_pendingAudioURL)
        removeFileQuietly(*m_pendingAudioURL);
    m_pendingAudioURL.reset();
}

void QuickDictateController::setEditedText(const QString& text) {
    if (text == m_editedText)
        return;
    m_editedText = text;
    Q_EMIT editedTextChanged(m_editedText);
}

// A TranscriptionError gives its own user text; any other failure gives describeFailure's.
QString QuickDictateController::transcriptionErrorMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TranscriptionError& transcriptionError) {
        return transcriptionError.description();
    } catch (...) {
    }
    return describeFailure(error);
}

// "  a b c" gives ("a", "b c"), "x" gives ("x", ""), and an empty or all-space label gives
// ("auto", "").
std::pair<QString, QString> QuickDictateController::splitProviderModel(const QString& label) {
    // The first run of non-spaces, then everything after the one space that ends it.
    qsizetype start = 0;
    while (start < label.size() && label[start] == u' ')
        ++start;
    if (start == label.size())
        return {"auto", {}};
    const qsizetype space = label.indexOf(u' ', start);
    if (space < 0)
        return {label.mid(start), {}};
    return {label.mid(start, space - start), label.mid(space + 1)};
}

void QuickDictateController::subscribeToLevels() {
    // Dropped first so at most one level connection is held.
    dropLevelSubscription();
    m_levelSubscription = connect(&m_services.audioRecorder, &AudioRecorder::levels, this,
                                  [this](float level) { setLevel(level); });
}

void QuickDictateController::dropLevelSubscription() {
    disconnect(m_levelSubscription);
    m_levelSubscription = {};
}

// An equal phase emits nothing.
void QuickDictateController::setPhase(Phase phase) {
    if (phase == m_phase)
        return;
    m_phase = std::move(phase);
    Q_EMIT phaseChanged();
}

// An equal level emits nothing.
void QuickDictateController::setLevel(float level) {
    if (level == m_level)
        return;
    m_level = level;
    Q_EMIT levelChanged(m_level);
}
