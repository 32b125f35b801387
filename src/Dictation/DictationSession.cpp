/*
 * Runs the shared recorder for one owner at a time, moving m_owner and m_stage through Idle,
 * Starting and Recording and emitting changed on each move. start() keeps a Start in m_start, then
 * checks the microphone, mutes when asked to and starts the recorder, with each step's answer
 * delivered back to this object. Every path of a start ends in finishStart, which either moves to
 * Recording or gives back the mute, settles the promise and returns to Idle. During Starting,
 * cancel() only marks the Start, so the step under way decides the ending. m_muted says whether a
 * mute is owed back.
 */
#include "Dictation/DictationSession.h"

#include "Audio/SystemAudioMuter.h"
#include "Core/Deliver.h"
#include "Core/FailedFuture.h"
#include "Permissions/PermissionCoordinator.h"

#include <QPromise>

// MicrophoneOff is checked first because it carries a None holder; a Busy error with a None holder
// falls through to the generic text.
QString DictationSessionError::description() const {
    if (m_kind == Kind::MicrophoneOff)
        return "Microphone permission is off.";
    switch (m_holder) {
    case DictationOwner::Shortcut:
        return "A dictation from the shortcut is using the microphone.";
    case DictationOwner::QuickDictate:
        return "Quick Dictate is using the microphone.";
    case DictationOwner::TestRecording:
        return "The test recording is using the microphone.";
    case DictationOwner::None:
        break;
    }
    return "The microphone is in use.";
}

// Shared by the session and every step's callback: cancel() sets cancelled, each step reads it
// once it answers, and promise backs the future that start() returned.
struct DictationSession::Start {
    DictationOwner owner = DictationOwner::None;
    bool muteOtherAudio = false;
    bool cancelled = false;
    QPromise<void> promise;
};

DictationSession::DictationSession(Services services, QObject* parent)
    : QObject(parent), m_services(services) {
    // An interruption is passed on only while recording; during Starting or Idle it is dropped.
    connect(&m_services.recorder, &AudioRecorder::recordingInterrupted, this, [this] {
        if (m_stage == Stage::Recording)
            Q_EMIT interrupted(m_owner);
    });
}

// Turns a live microphone off and gives back a mute taken by a start or a recording still held.
DictationSession::~DictationSession() {
    if (m_stage == Stage::Recording)
        m_services.recorder.cancel();
    if (m_stage != Stage::Idle)
        giveBackMute(m_muted);
}

// The current holder is not blocked by itself, so it reads an empty reason.
QString DictationSession::busyReason(DictationOwner asking) const {
    if (m_owner == DictationOwner::None || m_owner == asking)
        return {};
    return DictationSessionError::busy(m_owner).description();
}

// The busy check also covers Starting, because m_owner is set before any step runs; m_start is set
// first so cancel() during Starting can reach the Start.
QFuture<void> DictationSession::start(DictationOwner owner, bool muteOtherAudio) {
    if (m_owner != DictationOwner::None)
        return makeFailedFuture<void>(DictationSessionError::busy(m_owner));
    auto start = std::make_shared<Start>();
    start->owner = owner;
    start->muteOtherAudio = muteOtherAudio;
    start->promise.start();
    auto future = start->promise.future();
    m_start = start;
    setState(owner, Stage::Starting);

    // A denied microphone fails at once; an unanswered one is asked, and a cancel that came during
    // the question ends cancelled rather than microphoneOff, as does a refusal's error path only
    // when not cancelled.
    switch (m_services.permissions.mic()) {
    case PermissionState::granted:
        startRecorder(start);
        break;
    case PermissionState::denied:
        finishStart(start, false, std::make_exception_ptr(DictationSessionError::microphoneOff()));
        break;
    case PermissionState::notDetermined:
        deliver(m_services.permissions.requestMicrophone(), this,
                [this, start](const Outcome<bool>& granted) {
                    if (granted.hasValue() && granted.value() && !start->cancelled) {
                        startRecorder(start);
                        return;
                    }
                    finishStart(start, false,
                                start->cancelled
                                    ? nullptr
                                    : std::make_exception_ptr(DictationSessionError::microphoneOff()));
                });
        break;
    }
    return future;
}

// A cancel that arrived during the mute ends the start here, before the recorder is touched.
void DictationSession::startRecorder(const std::shared_ptr<Start>& start) {
    auto startRecording = [this, start] {
        if (start->cancelled) {
            finishStart(start, false, nullptr);
            return;
        }
        // A recorder start with neither value nor error was cancelled, and finishStart then
        // cancels the promise.
        deliver(m_services.recorder.start(), this, [this, start](const Outcome<void>& started) {
            finishStart(start, started.hasValue(), started.hasError() ? started.error() : nullptr);
        });
    };
    if (!start->muteOtherAudio) {
        startRecording();
        return;
    }
    // Set before the mute answers, so any ending from here on gives the mute back; the mute's own
    // outcome is ignored and recording starts either way.
    m_muted = true;
    deliver(m_services.muter.mute(), this, [startRecording](const Outcome<void>&) { startRecording(); });
}

void DictationSession::finishStart(const std::shared_ptr<Start>& start, bool started,
                                   const std::exception_ptr& failure) {
    // The start is over whatever the result, so a later cancel() no longer sees it.
    m_start.reset();
    if (started && !start->cancelled) {
        setState(start->owner, Stage::Recording);
        start->promise.finish();
        return;
    }
    // Started after all once it was no longer wanted: the microphone goes off at once.
    if (started)
        m_services.recorder.cancel();
    // The exchange clears the flag so a later stop or cancel does not unmute twice.
    giveBackMute(std::exchange(m_muted, false));
    if (failure)
        start->promise.setException(failure);
    else
        start->promise.future().cancel();
    start->promise.finish();
    setState(DictationOwner::None, Stage::Idle);
}

// A start still under way, or another owner's recording, returns nothing and leaves the recorder
// running.
std::optional<RecordingResult> DictationSession::stop(DictationOwner owner) {
    if (!isRecording(owner))
        return std::nullopt;
    auto result = m_services.recorder.stop();
    giveBackMute(std::exchange(m_muted, false));
    setState(DictationOwner::None, Stage::Idle);
    return result;
}

void DictationSession::cancel(DictationOwner owner) {
    if (m_owner != owner || m_stage == Stage::Idle)
        return;
    if (m_stage == Stage::Starting) {
        // The start ends itself once the step under way answers.
        m_start->cancelled = true;
        return;
    }
    m_services.recorder.cancel();
    giveBackMute(std::exchange(m_muted, false));
    setState(DictationOwner::None, Stage::Idle);
}

// The unmute is told whether the last input was Bluetooth.
void DictationSession::giveBackMute(bool muted) {
    if (muted)
        m_services.muter.unmute(m_services.recorder.lastInputWasBluetooth());
}

// Repeating the current owner and stage emits nothing.
void DictationSession::setState(DictationOwner owner, Stage stage) {
    if (owner == m_owner && stage == m_stage)
        return;
    m_owner = owner;
    m_stage = stage;
    Q_EMIT changed();
}
