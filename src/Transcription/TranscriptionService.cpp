/*
 * Runs each dictation through a chain of callbacks that share one Dictation object, each holding
 * it by shared pointer so it lives until the last step. process shows the HUD, starts the focus
 * probe and either records a "still preparing" failure or builds a fresh client and transcribes. A
 * transcript then waits for the probe's answer, is pasted, and finishWithText archives the audio
 * and saves the history and usage rows; a failure waits for the probe too and recordFailure saves
 * a failed entry. Each branch ends by finishing the dictation's promise, which completes the
 * future process returned. retry copies archived audio and feeds it back through process, while
 * transcribe only transcribes.
 */
#include "Transcription/TranscriptionService.h"

#include "Audio/AudioArchive.h"
#include "Cleanup/QwenCleanupModelManager.h"
#include "Cleanup/QwenLocalTranscriptCleanup.h"
#include "Core/Background.h"
#include "Core/Deliver.h"
#include "Core/FailedFuture.h"
#include "Core/Logger.h"
#include "Core/Outcome.h"
#include "HUD/HUDController.h"
#include "Input/CursorInserter.h"
#include "Input/FocusedFieldProbe.h"
#include "Input/PasteKeysChoice.h"
#include "Notices/Notifier.h"
#include "Platform/Sounds/SoundPlayer.h"
#include "Storage/CorrectionStore.h"
#include "Storage/HistoryStore.h"
#include "Storage/Preferences.h"
#include "Storage/UsageTracker.h"
#include "Transcription/ParakeetModelManager.h"
#include "Transcription/ParakeetTranscriptionClient.h"
#include "Transcription/ShortcutReleaseClock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cmath>

namespace {

// Used both as the failure notice and as the failed entry's stored error message when the models
// are not ready.
const QString kStillPreparing =
    "Orlavine is still preparing its on-device models. Open Settings → Transcription to see progress.";

// Also names the archived audio, since keepAudio and saveFailedRecording pass it to the archive.
QString newEntryID() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Truncated toward zero, except that a product a rounding error away from a whole millisecond is that
// millisecond: a retry's seconds come from stored milliseconds, and 1.001 × 1000 is 1000.9999999999999.
qint64 wholeMilliseconds(double seconds) {
    const double milliseconds = seconds * 1000;
    // Example: 2.5004 s gives 2500.4, whose nearest whole is 2500 but 0.4 away, so it truncates to
    // 2500; 1.001 s gives 1000.9999999999999, within 1e-6 of 1001, so it stays 1001.
    const double nearest = std::round(milliseconds);
    return static_cast<qint64>(std::abs(milliseconds - nearest) < 1e-6 ? nearest : std::trunc(milliseconds));
}

// Marks both the paste and the transcription as failed and sets no transcripts; createdAt is "now"
// here, so Dictation::failedEntry overwrites it with the dictation's own time.
TranscriptionEntry failedDictationEntry(const QString& id, qint64 durationMs, const QString& provider,
                                        const QString& model, const std::optional<QString>& audioPath,
                                        const QString& message) {
    TranscriptionEntry entry;
    entry.id = id;
    entry.createdAt = QDateTime::currentDateTimeUtc();
    entry.durationMs = durationMs;
    entry.provider = provider;
    entry.model = model;
    entry.cleanupApplied = false;
    entry.audioPath = audioPath;
    entry.pasteStatus = "failed";
    entry.transcriptionStatus = "failed";
    entry.errorMessage = message;
    return entry;
}

} // namespace

// Per-dictation state; the focus fields keep their defaults (no editable focus, no target, Ctrl+V,
// not a password field) until whenFocusKnown fills them.
struct TranscriptionService::Dictation {
    TranscriptionRequest request;
    // The ID and creation time are fixed when process starts, so the history entry is dated when
    // the dictation entered, not when it finished.
    QString entryID = newEntryID();
    QDateTime createdAt = QDateTime::currentDateTimeUtc();
    qint64 durationMs = 0;
    // Asked as the dictation enters, while the target still has the focus; answered off the main thread.
    QFuture<FocusedFieldProbeResult> focus;
    bool hasEditableFocus = false;
    std::optional<QString> targetBundleID;
    PasteKeys pasteKeys = PasteKeys::ControlV;
    std::optional<quint64> targetWindow;
    // Dictated into a password field: neither its text nor its audio is kept.
    bool passwordField = false;
    std::optional<QString> targetField;
    // The value showTranscribing returned; every exit hands it back to hud.hide.
    HUDController::Showing shown = 0;
    std::unique_ptr<TranscriptionClient> client;
    // Started in process; finishing it completes the future process returned to its caller.
    QPromise<void> done;

    // Reads targetBundleID, which is only set once the probe has answered, so callers build it
    // inside whenFocusKnown.
    TranscriptionEntry failedEntry(const QString& provider, const QString& model,
                                   const std::optional<QString>& audioPath, const QString& message) const {
        auto entry = failedDictationEntry(entryID, durationMs, provider, model, audioPath, message);
        entry.createdAt = createdAt;
        entry.targetBundleID = targetBundleID;
        return entry;
    }
};

TranscriptionService::TranscriptionService(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {}

TranscriptionService::~TranscriptionService() = default;

bool TranscriptionService::modelsReady() const {
    // Both managers must be ready; a ready speech model alone still sends process down the "still
    // preparing" path.
    return m_services.parakeetModel.state().isReady() && m_services.qwenCleanupModel.state().isReady();
}

std::optional<QString> TranscriptionService::modelFailure() const {
    // The speech manager is checked first, so its message wins when both have failed.
    for (const auto* state : {&m_services.parakeetModel.state(), &m_services.qwenCleanupModel.state()})
        if (state->kind == ModelManagerState::Kind::Failed)
            return state->message;
    return std::nullopt;
}

void TranscriptionService::prepareModels() {
    // The lambdas run later on the main thread; QPointer turns a manager destroyed in the meantime
    // into null, and that call is skipped.
    QPointer<ParakeetModelManager> speech(&m_services.parakeetModel);
    QPointer<QwenCleanupModelManager> cleanup(&m_services.qwenCleanupModel);
    runOnMain(this, [speech] {
        if (speech)
            speech->prepareIfNeeded();
    });
    runOnMain(this, [cleanup] {
        if (cleanup)
            cleanup->prepare();
    });
}

std::unique_ptr<TranscriptionClient> TranscriptionService::makeClient() {
    // A fresh client per dictation reads the rules at call time, capped at kRuleLimit, so edited
    // rules apply from the next dictation on.
    auto rules = m_services.correctionStore.sttReplaceRules(kRuleLimit);
    return std::make_unique<ParakeetTranscriptionClient>(
        m_services.parakeetModel.runtime(), rules,
        std::make_shared<QwenLocalTranscriptCleanup>(m_services.cleanupRuntime));
}

void TranscriptionService::logTiming(const char* stage) const {
    // Time since the last shortcut release: a release at 100.0 s and a call at 100.35 s logs
    // "enter=+350ms"; before any release the stored 0 makes this the whole steady-clock reading.
    double milliseconds = (monotonicSeconds() - lastShortcutReleaseAt()) * 1000;
    Logger::shared().info("PERF process " + QString::asprintf("%s=+%.0fms", stage, milliseconds));
}

QFuture<void> TranscriptionService::process(const TranscriptionRequest& request) {
    auto dictation = std::make_shared<Dictation>();
    dictation->request = request;
    dictation->done.start();
    auto future = dictation->done.future();

    // The HUD goes up before anything can fail, so every path below must hide it again.
    dictation->shown = m_services.hud.showTranscribing();
    logTiming("enter");
    dictation->focus = m_services.focusedFieldProbe.probe();
    dictation->durationMs = wholeMilliseconds(request.recording.durationSeconds);

    if (request.maxDurationHit) {
        int maxDurationSec = m_services.preferences.maxDurationSec();
        // Under two minutes the notice says 1; otherwise whole minutes, truncated: 150 s gives 2,
        // 300 s gives 5.
        m_services.notifier.notifyMaxDurationReached(maxDurationSec < 120 ? 1 : maxDurationSec / 60);
    }

    if (!modelsReady()) {
        // Preparation is started and the HUD hidden at once, but the entry waits for the probe so
        // keepAudio knows whether this was a password field before archiving or deleting the file.
        prepareModels();
        m_services.hud.hide(dictation->shown);
        whenFocusKnown(dictation, [this, dictation] {
            auto archived = keepAudio(dictation);
            m_services.notifier.notifyTranscriptionFailed(kStillPreparing, archived.has_value());
            // Saved with provider "on-device" and an empty model, unlike the kProvider/kModel used
            // once a client ran.
            m_services.historyStore.save(dictation->failedEntry("on-device", "", archived, kStillPreparing));
            dictation->done.finish();
        });
        return future;
    }

    // Held in the dictation so the client outlives the transcription it started.
    dictation->client = makeClient();
    logTiming("clientBuilt");
    deliver(dictation->client->transcribe(request.recording.path), this,
            [this, dictation](const Outcome<TranscriptionResult>& outcome) {
                if (outcome.hasValue()) {
                    finishWithResult(dictation, outcome.value());
                    return;
                }
                // An outcome with neither value nor error is treated as a cancel.
                QString message = TranscriptionError::canceled().description();
                if (outcome.hasError()) {
                    // Rethrowing sorts the failure: a TranscriptionError keeps its own
                    // description, any other std::exception becomes a local-model error carrying
                    // what(), and anything else a local-model "unknown error".
                    try {
                        outcome.rethrow();
                    } catch (const TranscriptionError& error) {
                        message = error.description();
                    } catch (const std::exception& error) {
                        message =
                            TranscriptionError::localModel(QString::fromUtf8(error.what())).description();
                    } catch (...) {
                        message = TranscriptionError::localModel("unknown error").description();
                    }
                }
                finishWithFailure(dictation, message);
            });
    return future;
}

// Each path calls this once; the probe's findings overwrite the dictation's defaults only when it
// answered.
void TranscriptionService::whenFocusKnown(const std::shared_ptr<Dictation>& dictation,
                                          std::function<void()> next) {
    deliver(dictation->focus, this,
            [dictation, next = std::move(next)](const Outcome<FocusedFieldProbeResult>& focus) {
                // An unanswered probe leaves the target unknown, as a probe that found nothing would.
                if (focus.hasValue()) {
                    dictation->hasEditableFocus = focus.value().hasEditableFocus;
                    dictation->targetBundleID = focus.value().bundleIdentifier;
                    dictation->pasteKeys = focus.value().pasteKeys;
                    dictation->targetWindow = focus.value().window;
                    dictation->passwordField = focus.value().passwordField;
                    dictation->targetField = focus.value().field;
                }
                next();
            });
}

void TranscriptionService::finishWithFailure(const std::shared_ptr<Dictation>& dictation,
                                             const QString& message) {
    // Logged at once, while the history entry and notice wait for the probe.
    Logger::shared().warn("local transcription failed: " + message);
    whenFocusKnown(dictation, [this, dictation, message] { recordFailure(dictation, message); });
}

std::optional<QString> TranscriptionService::keepAudio(const std::shared_ptr<Dictation>& dictation) {
    const auto& path = dictation->request.recording.path;
    // The optional is the archived path, or nothing when archiving gave none; callers pass
    // has_value() to the notice as "audio kept".
    if (!dictation->passwordField)
        return m_services.audioArchive.archive(path, dictation->entryID);
    // A password field's recording is deleted and never archived, so its failed entry carries no
    // audio and cannot be retried.
    QFile::remove(path);
    return std::nullopt;
}

void TranscriptionService::recordFailure(const std::shared_ptr<Dictation>& dictation,
                                         const QString& message) {
    // Archiving comes first because the notice and the entry both depend on whether the audio was
    // kept; finishing the promise comes last.
    auto archived = keepAudio(dictation);
    m_services.notifier.notifyTranscriptionFailed(message, archived.has_value());
    m_services.historyStore.save(dictation->failedEntry(kProvider, kModel, archived, message));
    m_services.hud.hide(dictation->shown);
    dictation->done.finish();
}

void TranscriptionService::finishWithResult(const std::shared_ptr<Dictation>& dictation,
                                            const TranscriptionResult& result) {
    logTiming("transcribeReturned");
    // rawText falls back to the finished text when the result carries no raw text.
    QString finalText = result.text.trimmed();
    QString rawText = result.rawText.value_or(result.text).trimmed();
    // An empty transcript deletes the recording and ends the dictation without waiting for the
    // probe, saving no history entry and showing no notice.
    if (finalText.isEmpty()) {
        Logger::shared().info("empty transcript, nothing to paste");
        m_services.hud.hide(dictation->shown);
        QFile::remove(dictation->request.recording.path);
        dictation->done.finish();
        return;
    }
    whenFocusKnown(dictation, [this, dictation, result, finalText, rawText] {
        paste(dictation, result, finalText, rawText);
    });
}

void TranscriptionService::paste(const std::shared_ptr<Dictation>& dictation,
                                 const TranscriptionResult& result, const QString& finalText,
                                 const QString& rawText) {
    PasteTarget target{dictation->hasEditableFocus, dictation->targetBundleID, dictation->pasteKeys,
                       dictation->targetWindow,     dictation->passwordField,  dictation->targetField};
    // A password is typed as it was heard: the cleanup may reword or capitalise it.
    const QString& inserted = dictation->passwordField ? rawText : finalText;
    deliver(m_services.cursorInserter.insert(inserted, target), this,
            [this, dictation, result, finalText, rawText](const Outcome<PasteOutcome>& outcome) {
                logTiming("pasted");
                // A paste with no outcome counts as Failed.
                const auto kind = outcome.hasValue() ? outcome.value().kind : PasteOutcome::Kind::Failed;
                // Pasted maps to "pasted", ClipboardOnly and TargetGone to "clipboard_only", and
                // every other kind, NotTyped included, to "failed".
                QString pasteStatus = "failed";
                if (kind == PasteOutcome::Kind::Pasted)
                    pasteStatus = "pasted";
                else if (kind == PasteOutcome::Kind::ClipboardOnly || kind == PasteOutcome::Kind::TargetGone)
                    pasteStatus = "clipboard_only";
                if (kind == PasteOutcome::Kind::NotTyped)
                    m_services.notifier.notifyPasswordNotTyped();
                else if (kind == PasteOutcome::Kind::TargetGone)
                    m_services.notifier.notifyPasteTargetGone();
                else if (kind != PasteOutcome::Kind::Pasted)
                    m_services.notifier.notifyPasteFailed(pasteKeysText(dictation->pasteKeys));
                finishWithText(dictation, result, finalText, rawText, pasteStatus);
            });
}

void TranscriptionService::finishWithText(const std::shared_ptr<Dictation>& dictation,
                                          const TranscriptionResult& result, const QString& finalText,
                                          const QString& rawText, const QString& pasteStatus) {
    // Runs before the entry is built because the entry stores the archived path; a password field
    // gets no path and no transcripts.
    auto archived = keepAudio(dictation);
    TranscriptionEntry entry;
    entry.id = dictation->entryID;
    entry.createdAt = dictation->createdAt;
    entry.durationMs = dictation->durationMs;
    entry.provider = kProvider;
    entry.model = kModel;
    if (!dictation->passwordField) {
        entry.rawTranscript = rawText;
        entry.finalTranscript = finalText;
    }
    entry.cleanupApplied = result.cleanupApplied;
    entry.audioPath = archived;
    entry.targetBundleID = dictation->targetBundleID;
    entry.pasteStatus = pasteStatus;
    entry.transcriptionStatus = "ok";
    m_services.historyStore.save(entry);
    double audioSeconds =
        result.audioSeconds > 0 ? result.audioSeconds : dictation->request.recording.durationSeconds;
    m_services.usage.record(kProvider, kModel, audioSeconds);
    if (m_services.preferences.playSounds())
        m_services.sounds.play(SystemSound::Pop);
    m_services.hud.hide(dictation->shown);
    dictation->done.finish();
}

// Uses no HUD, history, probe or paste; while the models prepare it starts preparation and fails
// at once.
QFuture<TranscriptionResult> TranscriptionService::transcribe(const RecordingResult& recording) {
    if (!modelsReady()) {
        prepareModels();
        return makeFailedFuture<TranscriptionResult>(
            TranscriptionError::localModel("Orlavine is still preparing its on-device models."));
    }
    std::shared_ptr<TranscriptionClient> client = makeClient();
    auto future = client->transcribe(recording.path);
    // The client must outlive its transcription.
    deliver(future, this, [client](const Outcome<TranscriptionResult>&) {});
    return future;
}

bool TranscriptionService::saveFailedRecording(const RecordingResult& recording, const QString& provider,
                                               const QString& model, const QString& message) {
    const QString entryID = newEntryID();
    // Unlike keepAudio, this archives without any password check and never deletes the file; the
    // result says whether archiving gave a path.
    auto archived = m_services.audioArchive.archive(recording.path, entryID);
    m_services.historyStore.save(failedDictationEntry(entryID, wholeMilliseconds(recording.durationSeconds),
                                                      provider, model, archived, message));
    return archived.has_value();
}

QFuture<void> TranscriptionService::retry(const QString& entryID) {
    auto entry = m_services.historyStore.entry(entryID);
    // A missing entry or one without audio yields an already finished future.
    if (!entry || !entry->audioPath)
        return QtFuture::makeReadyFuture();
    // A long recording takes a while to copy: done off the main thread.
    auto copied = runInBackground<QString>([archived = *entry->audioPath](QPromise<QString>& promise) {
        // Audio pruned from the archive since leaves nothing to retry.
        if (!QFileInfo::exists(archived))
            return;
        // A fresh temporary copy lets process own and delete the file while the archived original
        // stays.
        auto copy = QDir::tempPath() + "/Orlavine-retry-" +
                    QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".wav";
        QFile::copy(archived, copy);
        promise.addResult(copy);
    });
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    // Seconds come back from stored milliseconds: 1001 ms gives 1.001 s, which wholeMilliseconds
    // turns back into 1001.
    deliver(copied, this, [this, done, seconds = entry->durationMs / 1000.0](const Outcome<QString>& copy) {
        // No copy means the archived file was gone, so the retry ends quietly.
        if (!copy.hasValue()) {
            done->finish();
            return;
        }
        // The retry is a new dictation with a new entry ID and maxDurationHit false, so no
        // duration notice repeats; its future finishes when that dictation does.
        deliver(process({{copy.value(), seconds}, false}), this,
                [done](const Outcome<void>&) { done->finish(); });
    });
    return done->future();
}
