/*
 * Turns shortcut presses, Globe key changes and external dictation commands into recordings owned
 * by the shortcut on the shared dictation session. A press passes its gates in order: the pause
 * preference, the permission check, model readiness, an overlay still transcribing, and another
 * owner of the microphone; only then does beginRecording ask the session to start. A release or
 * second tap reaches stopAndTranscribe, which drops recordings shorter than the minimum and queues
 * the rest for the transcription service. Member flags carry state between these calls: a release
 * that came while the start was in flight, a press waiting for the microphone's answer, and
 * whether the maximum-length timer ended the recording.
 */
#include "App/ShortcutManager.h"

#include "Audio/AudioArchive.h"
#include "Core/Deliver.h"
#include "Core/Logger.h"
#include "Core/Outcome.h"
#include "Dictation/DictationSession.h"
#include "HUD/HUDController.h"
#include "Input/GlobalShortcuts.h"
#include "Notices/Notifier.h"
#include "Permissions/PermissionCoordinator.h"
#include "Platform/Keyboard/GlobeKeyMonitor.h"
#include "Platform/Sounds/SoundPlayer.h"
#include "Storage/Preferences.h"
#include "Transcription/ShortcutReleaseClock.h"
#include "Transcription/TranscriptionService.h"

#include <algorithm>
#include <limits>
#include <utility>

ShortcutManager::ShortcutManager(Services services, QObject* parent) : QObject(parent), m_env(services) {
    // One shot per recording; scheduleMaxDurationTimer rearms it at each successful start and
    // stopAndTranscribe stops it.
    m_maxDurationTimer.setSingleShot(true);
    connect(&m_maxDurationTimer, &QTimer::timeout, this, [this] {
        // The timer can fire after the recording ended some other way; then there is nothing to
        // stop.
        if (!m_env.session.isRecording(DictationOwner::Shortcut))
            return;
        // Set before stopping so the request built in stopAndTranscribe is marked as cut by the
        // limit.
        m_didHitMaxDuration = true;
        stopAndTranscribe();
    });
    // A dead input records nothing more: transcribe what it captured, and say so.
    connect(&m_env.session, &DictationSession::interrupted, this, [this](DictationOwner owner) {
        // The session is shared with other owners; their interruptions are theirs to handle.
        if (owner != DictationOwner::Shortcut)
            return;
        m_env.notifier.notifyRecordingCutShort();
        stopAndTranscribe();
    });
}

// Registers the shortcuts and the Globe monitor; nothing reaches the handlers before this is
// called.
void ShortcutManager::start() {
    // Every event becomes a main-thread task that does nothing once the manager is gone.
    auto later = [self = QPointer<ShortcutManager>(this)](void (ShortcutManager::*handler)()) {
        return [self, handler] {
            runOnMain(self, [self, handler] {
                if (self)
                    (self->*handler)();
            });
        };
    };
    // Push-to-talk starts with Ctrl+Meta+X; the toggle and pause shortcuts start without keys.
    m_env.shortcuts.define("pushToTalk", Shortcut{Qt::Key_X, Qt::ControlModifier | Qt::MetaModifier});
    // The same shortcut supplies both halves of push-to-talk: its key down starts, its key up
    // stops.
    m_env.shortcuts.onKeyDown("pushToTalk", later(&ShortcutManager::pushToTalkDown));
    m_env.shortcuts.onKeyUp("pushToTalk", later(&ShortcutManager::pushToTalkUp));
    m_env.shortcuts.define("toggleRecord", std::nullopt);
    m_env.shortcuts.onKeyDown("toggleRecord", later(&ShortcutManager::toggleRecording));
    // Only the desktop's shortcut settings give it keys.
    m_env.shortcuts.define("pauseShortcut", std::nullopt);
    m_env.shortcuts.onKeyDown("pauseShortcut", later(&ShortcutManager::togglePaused));
    // Applies the current Globe preference now; the queued connection reapplies it after each
    // change, once the emitting call has returned.
    refreshGlobeMonitor();
    connect(&m_env.preferences, &Preferences::changed, this, &ShortcutManager::refreshGlobeMonitor,
            Qt::QueuedConnection);
}

// Begin and End follow push-to-talk's press and release, so a command pair behaves like holding
// the key.
void ShortcutManager::handleDictationCommand(DictationCommand command) {
    switch (command) {
    case DictationCommand::Begin:
        pushToTalkDown();
        break;
    case DictationCommand::End:
        pushToTalkUp();
        break;
    case DictationCommand::Toggle:
        toggleRecording();
        break;
    }
}

void ShortcutManager::togglePaused() {
    // Only the press paths read this flag; pushToTalkUp does not, so a release still ends a
    // recording begun before pausing.
    m_env.preferences.setShortcutPaused(!m_env.preferences.shortcutPaused());
}

bool ShortcutManager::isStarting() const {
    return m_env.session.isStarting(DictationOwner::Shortcut);
}

bool ShortcutManager::heldElsewhere() const {
    // An empty reason means no other owner holds the microphone.
    const QString reason = m_env.session.busyReason(DictationOwner::Shortcut);
    if (reason.isEmpty())
        return false;
    Logger::shared().info("Shortcut ignored: " + reason);
    return true;
}

std::optional<int> ShortcutManager::maxDurationTimerSeconds() const {
    if (!m_maxDurationTimer.isActive())
        return std::nullopt;
    // The interval is in milliseconds and integer division truncates: 120000 gives 120, 90500
    // gives 90.
    return m_maxDurationTimer.interval() / 1000;
}

bool ShortcutManager::checkPermissions(PressHandler press) {
    // The microphone is checked first; accessibility is asked about only once the microphone is
    // granted.
    auto& permissions = m_env.permissions;
    switch (permissions.mic()) {
    case PermissionState::notDetermined:
        // Right after launch the answer is still on its way: the press goes on once it comes, unless
        // the key is let go first.
        if (std::exchange(m_pressAwaitingMicrophone, press))
            return false;
        // A second undecided press already returned above after replacing the waiting handler, so
        // only the first press asks the system.
        Logger::shared().info("Shortcut pressed with mic=.notDetermined; triggering OS prompt");
        deliver(permissions.requestMicrophone(), this, [this](const Outcome<bool>&) {
            // Taken out before running: a release or a second tap may have cleared it meanwhile,
            // and then nothing runs. The outcome itself is ignored and the state is read again.
            auto pending = std::exchange(m_pressAwaitingMicrophone, nullptr);
            if (pending && m_env.permissions.mic() == PermissionState::granted)
                (this->*pending)();
        });
        // The press is not carried out now; the callback above repeats it or it is dropped.
        return false;
    case PermissionState::denied:
        // Every press while denied plays the sound, opens the settings and notifies again.
        Logger::shared().warn("Shortcut blocked: microphone permission is denied");
        m_env.sounds.play(SystemSound::Funk);
        permissions.openMicrophoneSettings();
        m_env.notifier.notifyMicrophoneDenied();
        return false;
    case PermissionState::granted:
        break;
    }
    switch (permissions.accessibility()) {
    case PermissionState::notDetermined:
        Logger::shared().info("Shortcut pressed with accessibility=.notDetermined; triggering OS prompt");
        // Answered at once: a trusted process goes on with this very press.
        return permissions.requestAccessibility();
    case PermissionState::denied:
        Logger::shared().warn("Shortcut blocked: accessibility permission is denied");
        m_env.sounds.play(SystemSound::Funk);
        permissions.openAccessibilitySettings();
        m_env.notifier.notifyAccessibilityDenied();
        return false;
    case PermissionState::granted:
        return true;
    }
    // Reached only for a value outside the listed states.
    return false;
}

void ShortcutManager::pushToTalkDown() {
    if (m_env.preferences.shortcutPaused())
        return;
    // Passes itself so a later grant reruns the whole press, pause check included.
    if (!checkPermissions(&ShortcutManager::pushToTalkDown))
        return;
    if (!m_env.transcriptionService.modelsReady()) {
        prepareModelsAndTell();
        return;
    }
    // A press while the previous dictation is still being transcribed is refused with a notice.
    if (m_env.hud.state() == HUDState::Transcribing) {
        m_env.notifier.notifyStillTranscribing();
        return;
    }
    // A second key-down while this manager already owns the session does nothing.
    if (m_env.session.owner() == DictationOwner::Shortcut || heldElsewhere())
        return;
    beginRecording();
}

void ShortcutManager::pushToTalkUp() {
    // Stamped on every release, including ones that end nothing.
    setLastShortcutReleaseAt(monotonicSeconds());
    // A release before the microphone's answer cancels the push-to-talk press waiting for it; a
    // waiting toggle press is left alone.
    if (m_pressAwaitingMicrophone == &ShortcutManager::pushToTalkDown)
        m_pressAwaitingMicrophone = nullptr;
    // The start is still in flight: beginRecording's callback reads the flag and stops right after
    // the start succeeds.
    if (isStarting())
        m_releaseRequestedDuringStart = true;
    else if (m_env.session.isRecording(DictationOwner::Shortcut))
        stopAndTranscribe();
}

void ShortcutManager::toggleRecording() {
    // Unlike pushToTalkDown, the stop paths come before the permission and model checks, so a tap
    // can always end its own recording.
    if (m_env.preferences.shortcutPaused())
        return;
    // A second tap before the microphone's answer takes the first one back.
    if (m_pressAwaitingMicrophone == &ShortcutManager::toggleRecording) {
        m_pressAwaitingMicrophone = nullptr;
        return;
    }
    if (isStarting()) {
        // This tap becomes the stop once the start completes.
        m_releaseRequestedDuringStart = true;
        return;
    }
    if (m_env.session.isRecording(DictationOwner::Shortcut)) {
        stopAndTranscribe();
        return;
    }
    if (heldElsewhere())
        return;
    if (!checkPermissions(&ShortcutManager::toggleRecording))
        return;
    if (m_env.transcriptionService.modelsReady()) {
        beginRecording();
        return;
    }
    prepareModelsAndTell();
}

void ShortcutManager::prepareModelsAndTell() {
    // Read before preparing again: a new preparation replaces the failed state.
    auto failure = m_env.transcriptionService.modelFailure();
    m_env.transcriptionService.prepareModels();
    if (failure)
        m_env.notifier.notifyModelsUnavailable(*failure);
    else
        m_env.notifier.notifyModelsPreparing();
}

void ShortcutManager::beginRecording() {
    // Cleared so a release from an earlier attempt cannot stop this one.
    m_releaseRequestedDuringStart = false;
    // The recorder's start goes first: the overlay waits for where the caret is, the voice does not.
    deliver(m_env.session.start(DictationOwner::Shortcut, true), this, [this](const Outcome<void>& outcome) {
        if (outcome.hasValue()) {
            // Reset per recording, so only a timer firing during this one marks it.
            m_didHitMaxDuration = false;
            m_env.hud.showRecording();
            playStartSound();
            scheduleMaxDurationTimer();
            // A release or tap that arrived during the start ends the recording at once, after the
            // overlay and sound.
            if (m_releaseRequestedDuringStart) {
                m_releaseRequestedDuringStart = false;
                stopAndTranscribe();
            }
            return;
        }
        const QString description = DictationSession::failureMessage(outcome);
        Logger::shared().error("recorder.start failed: " + description);
        m_env.hud.hide();
        m_env.notifier.notifyTranscriptionFailed(description, false);
        // Cleared so the failed start's pending release does not carry over to the next attempt.
        m_releaseRequestedDuringStart = false;
    });
    // The overlay shows preparing until the start's callback replaces it with recording or hides
    // it.
    m_env.hud.showPreparing();
}

void ShortcutManager::playStartSound() {
    if (m_env.preferences.playSounds())
        m_env.sounds.play(SystemSound::Tink);
}

void ShortcutManager::scheduleMaxDurationTimer() {
    m_maxDurationTimer.stop();
    // The setting has no upper bound; QTimer takes at most INT_MAX milliseconds.
    const qint64 milliseconds = std::max<qint64>(m_env.preferences.maxDurationSec(), 30) * 1000;
    m_maxDurationTimer.start(
        static_cast<int>(std::min<qint64>(milliseconds, std::numeric_limits<int>::max())));
}

void ShortcutManager::stopAndTranscribe() {
    // Stopped first so a stale timeout cannot stop the next recording.
    m_maxDurationTimer.stop();
    auto result = m_env.session.stop(DictationOwner::Shortcut);
    // The session had no recording or file for this owner; only the overlay needs clearing.
    if (!result) {
        m_env.hud.hide();
        return;
    }
    // Truncated toward zero: 0.3499 s gives 349 ms, which a minimum of 350 discards along with its
    // file.
    auto lengthMs = static_cast<long long>(result->durationSeconds * 1000);
    int minDurationMs = m_env.preferences.minDurationMs();
    if (lengthMs < minDurationMs) {
        removeFileQuietly(result->path);
        m_env.hud.hide();
        Logger::shared().debug(
            QString("Ignored sub-minimum recording (%1ms < %2ms)").arg(lengthMs).arg(minDurationMs));
        return;
    }
    m_env.hud.showTranscribing();
    // Carries whether the limit ended the recording, as set by the timer handler.
    TranscriptionRequest request{*result, m_didHitMaxDuration};
    // Processing runs as a later main-thread task; the request is captured by value.
    runOnMain(this, [this, request] { m_env.transcriptionService.process(request); });
}

void ShortcutManager::refreshGlobeMonitor() {
    if (m_env.preferences.useGlobeKey())
        installGlobeMonitor();
    else
        removeGlobeMonitor();
}

void ShortcutManager::installGlobeMonitor() {
    // Repeated preference changes do not start a second monitor.
    if (m_globeMonitorInstalled)
        return;
    QPointer<ShortcutManager> self(this);
    // Not installed when it cannot start: the next change of the preferences tries again.
    m_globeMonitorInstalled = m_env.globeKey.start([self](bool isDown) {
        runOnMain(self, [self, isDown] {
            if (self)
                self->handleGlobeState(isDown);
        });
    });
    // When start fails the flag stays false, so the next preference change tries again.
    if (m_globeMonitorInstalled)
        Logger::shared().info("Globe key monitor installed");
}

void ShortcutManager::removeGlobeMonitor() {
    // The monitor is stopped before any release is sent, so no new Globe event follows.
    if (m_globeMonitorInstalled) {
        m_env.globeKey.stop();
        m_globeMonitorInstalled = false;
    }
    // A Globe key held down when the monitor goes away is released here, ending the recording it
    // started.
    if (m_globeIsDown) {
        m_globeIsDown = false;
        pushToTalkUp();
    }
}

void ShortcutManager::handleGlobeState(bool isDown) {
    // Drops repeated reports of the same state and reports queued before the monitor was removed.
    if (!m_globeMonitorInstalled || isDown == m_globeIsDown)
        return;
    m_globeIsDown = isDown;
    if (isDown)
        pushToTalkDown();
    else
        pushToTalkUp();
}
