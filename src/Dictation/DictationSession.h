#pragma once

#include "Audio/AudioRecorder.h"
#include "Core/Outcome.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <exception>
#include <memory>
#include <optional>
#include <string>

class PermissionCoordinator;
class SystemAudioMuter;

// Who holds the recorder: the shortcut's dictation, Quick Dictate or the transcription pane's test.
enum class DictationOwner { None, Shortcut, QuickDictate, TestRecording };

// Why a session's start did not give a recording; its description is the text the user sees.
class DictationSessionError : public std::exception {
public:
    enum class Kind { Busy, MicrophoneOff };

    static DictationSessionError busy(DictationOwner holder) { return {Kind::Busy, holder}; }
    static DictationSessionError microphoneOff() { return {Kind::MicrophoneOff, DictationOwner::None}; }

    Kind kind() const { return m_kind; }
    // Busy: who holds the recorder.
    DictationOwner holder() const { return m_holder; }
    QString description() const;
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    DictationSessionError(Kind kind, DictationOwner holder)
        : m_kind(kind), m_holder(holder), m_utf8(description().toStdString()) {}

    Kind m_kind;
    DictationOwner m_holder;
    std::string m_utf8;
};

// The one owner of the shared recorder's lifecycle: one recording at a time, for whoever asked first.
// A start checks the microphone (asking when it has not been answered yet), mutes other audio when
// asked to, and starts the recorder; stop or cancel ends the recording and gives the mute back. The
// recording's file belongs to whoever stopped it. A start cancelled before it finished stops the
// recorder as soon as it has started, so the microphone is never left on. Main thread only.
class DictationSession : public QObject {
    Q_OBJECT

public:
    enum class Stage { Idle, Starting, Recording };

    struct Services {
        PermissionCoordinator& permissions;
        AudioRecorder& recorder;
        SystemAudioMuter& muter;
    };

    explicit DictationSession(Services services, QObject* parent = nullptr);
    ~DictationSession() override;

    // Fails at once with DictationSessionError::busy while another recording starts or runs; later
    // with DictationSessionError::microphoneOff, or with the recorder's error. Cancelled by cancel().
    QFuture<void> start(DictationOwner owner, bool muteOtherAudio);
    // owner's recording, when it is recording; nothing otherwise (and the recorder is left alone).
    std::optional<RecordingResult> stop(DictationOwner owner);
    // Ends owner's recording or start without a result.
    void cancel(DictationOwner owner);

    DictationOwner owner() const { return m_owner; }
    Stage stage() const { return m_stage; }
    bool isRecording(DictationOwner owner) const { return m_owner == owner && m_stage == Stage::Recording; }
    bool isStarting(DictationOwner owner) const { return m_owner == owner && m_stage == Stage::Starting; }
    // What keeps `asking` from starting now, empty when nothing does.
    QString busyReason(DictationOwner asking) const;
    // The outcome's failure as the user is told it: the error's description, or "Canceled.".
    template <class T> static QString failureMessage(const Outcome<T>& outcome);

Q_SIGNALS:
    // The owner or the stage changed.
    void changed();
    // The input died under owner's recording; stop() hands over what was captured.
    void interrupted(DictationOwner owner);

private:
    struct Start;

    void startRecorder(const std::shared_ptr<Start>& start);
    // Neither started nor failed: cancelled.
    void finishStart(const std::shared_ptr<Start>& start, bool started, const std::exception_ptr& failure);
    void giveBackMute(bool muted);
    void setState(DictationOwner owner, Stage stage);

    Services m_services;
    DictationOwner m_owner = DictationOwner::None;
    Stage m_stage = Stage::Idle;
    bool m_muted = false;
    std::shared_ptr<Start> m_start;
};

template <class T> QString DictationSession::failureMessage(const Outcome<T>& outcome) {
    return outcome.hasError() ? describeFailure(outcome.error()) : QStringLiteral("Canceled.");
}
