#pragma once

#include "Platform/Keyboard/DictationCommand.h"

#include <QFuture>
#include <QObject>
#include <QTimer>
#include <optional>

class DictationSession;
class GlobalShortcuts;
class GlobeKeyMonitor;
class HUDController;
class Notifier;
class PermissionCoordinator;
class Preferences;
class SoundPlayer;
class TranscriptionService;

// Turns the push-to-talk and toggle shortcuts (and optionally the Globe key) into recordings through
// the dictation session: the permission gate, the overlay, the length limits, and the hand-off to the
// transcription service. While Quick Dictate or the test recording holds the microphone the shortcuts
// do nothing. Main thread only.
class ShortcutManager : public QObject {
    Q_OBJECT

public:
    struct Services {
        Preferences& preferences;
        PermissionCoordinator& permissions;
        DictationSession& session;
        HUDController& hud;
        Notifier& notifier;
        TranscriptionService& transcriptionService;
        GlobalShortcuts& shortcuts;
        GlobeKeyMonitor& globeKey;
        SoundPlayer& sounds;
    };

    explicit ShortcutManager(Services services, QObject* parent = nullptr);

    void start();
    void toggleRecording();
    void pushToTalkDown();
    void pushToTalkUp();
    // The pause shortcut: mutes the other shortcuts, or lets them work again.
    void togglePaused();
    // A compositor binding's command: begin and end are push-to-talk's press and release, toggle the tap.
    void handleDictationCommand(DictationCommand command);

    bool isStarting() const;
    bool globeMonitorInstalled() const { return m_globeMonitorInstalled; }
    // The armed maximum-length timer's interval in seconds, when one is armed.
    std::optional<int> maxDurationTimerSeconds() const;

private:
    using PressHandler = void (ShortcutManager::*)();

    // Whether press may go on now; a press made before the microphone's first answer is made again
    // when the answer grants it.
    bool checkPermissions(PressHandler press);
    // Whether the microphone is held by another recording; says so in the log.
    bool heldElsewhere() const;
    void beginRecording();
    void prepareModelsAndTell();
    void stopAndTranscribe();
    void playStartSound();
    void scheduleMaxDurationTimer();
    void refreshGlobeMonitor();
    void installGlobeMonitor();
    void removeGlobeMonitor();
    void handleGlobeState(bool isDown);

    Services m_env;
    QTimer m_maxDurationTimer;
    bool m_didHitMaxDuration = false;
    bool m_releaseRequestedDuringStart = false;
    bool m_globeMonitorInstalled = false;
    bool m_globeIsDown = false;
    PressHandler m_pressAwaitingMicrophone = nullptr;
};
