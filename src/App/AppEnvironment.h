#pragma once

#include "Core/PermissionState.h"
#include "Platform/Session/BackendChoice.h"
#include "Platform/Session/SessionDescription.h"

#include <QObject>
#include <memory>
#include <optional>
#include <utility>

class AccessibilityTree;
class ActiveApplicationSource;
class AudioArchive;
class AudioFilePlayback;
class AudioRecorder;
class CorrectionStore;
class CursorInserter;
class DesktopAccessibilitySwitch;
class DictationSession;
class DeviceMonitor;
class DictationCommandService;
class EngineClient;
class FocusedFieldProbe;
class GlobalShortcuts;
class GlobeKeyMonitor;
class HistoryStore;
class HotkeyBackend;
class HUDController;
class MLXQwenCleanupModelRuntime;
class Notifier;
class OverlaySurface;
class ParakeetModelManager;
class ParakeetRuntime;
class Pasteboard;
class PermissionCoordinator;
class PortalGlobalShortcuts;
class Preferences;
class QuickDictateController;
class QwenCleanupModelManager;
class RemoteDesktopSession;
class SoundPlayer;
class SwayFocusedWindow;
class SyntheticKeyboard;
class SystemAudioMuter;
class TranscriptionService;
class UpdaterController;
class UsageTracker;
class WaylandConnection;

// Builds every service in a fixed order, owns them for the life of the process, and does the launch
// work in start(). Main thread only.
class AppEnvironment : public QObject {
    Q_OBJECT

public:
    AppEnvironment();
    ~AppEnvironment() override;

    // Databases, purge and prune, updater, model preparation and the pre-warm decision.
    void start();
    // Takes away other users' access to what earlier versions left readable by everyone: the data
    // folder (history, corrections, archived audio) and the settings folder, with their contents.
    static void makeUserFilesPrivate();
    void handleAudioReadiness(bool isAvailable, PermissionState micPermission);
    // What this session offers: its variables and, on Wayland, the registry's globals on our own
    // connection and the portal. Waits for their answers, at most about a second each, once at start
    // before any window shows.
    static SessionDescription describeSession(WaylandConnection* wayland);

    const SessionDescription& session() const { return m_session; }
    const BackendChoice& backends() const { return m_backends; }

    Preferences& preferences() { return *m_preferences; }
    PermissionCoordinator& permissions() { return *m_permissions; }
    DeviceMonitor& deviceMonitor() { return *m_deviceMonitor; }
    AudioArchive& audioArchive() { return *m_audioArchive; }
    HistoryStore& historyStore() { return *m_historyStore; }
    CorrectionStore& correctionStore() { return *m_correctionStore; }
    UsageTracker& usageTracker() { return *m_usageTracker; }
    AudioRecorder& audioRecorder() { return *m_audioRecorder; }
    AudioFilePlayback& audioFilePlayback() { return *m_audioFilePlayback; }
    SystemAudioMuter& audioMuter() { return *m_audioMuter; }
    CursorInserter& cursorInserter() { return *m_cursorInserter; }
    FocusedFieldProbe& focusedFieldProbe() { return *m_focusedFieldProbe; }
    ParakeetModelManager& parakeetModel() { return *m_parakeetModel; }
    QwenCleanupModelManager& qwenCleanupModel() { return *m_qwenCleanupModel; }
    TranscriptionService& transcriptionService() { return *m_transcriptionService; }
    DictationSession& dictationSession() { return *m_dictationSession; }
    QuickDictateController& quickDictate() { return *m_quickDictate; }
    HUDController& hudController() { return *m_hudController; }
    Notifier& notifier() { return *m_notifier; }
    UpdaterController& updater() { return *m_updater; }
    GlobalShortcuts& shortcuts() { return *m_shortcuts; }
    GlobeKeyMonitor& globeKey() { return *m_globeKey; }
    SoundPlayer& sounds() { return *m_sounds; }
    Pasteboard& pasteboard() { return *m_pasteboard; }
    DictationCommandService& dictationCommands() { return *m_dictationCommands; }
    // Nothing unless the desktop portal binds the shortcuts.
    PortalGlobalShortcuts* portalShortcuts() { return m_portalShortcuts; }

private:
    void observeAudioReadiness();
    void buildDesktopBackends();
    void keepRemoteDesktopConsent();

    // Nothing outside Wayland sessions.
    std::unique_ptr<WaylandConnection> m_wayland;
    SessionDescription m_session;
    // What was chosen and then built: a chosen backend that could not be built is replaced here.
    BackendChoice m_backends;

    // Platform pieces the services below are built over.
    std::unique_ptr<SwayFocusedWindow> m_swayFocusedWindow;
    std::unique_ptr<ActiveApplicationSource> m_activeApplication;
    // The compositor's surface the overlay draws on; none where the HUD is a window of its own.
    std::unique_ptr<OverlaySurface> m_overlaySurface;
    std::unique_ptr<AccessibilityTree> m_accessibilityTree;
    std::unique_ptr<DesktopAccessibilitySwitch> m_accessibilitySwitch;
    // The portal session the keyboard types through and the clipboard may go through, where they do.
    std::unique_ptr<RemoteDesktopSession> m_remoteDesktop;
    std::unique_ptr<Pasteboard> m_pasteboard;
    std::unique_ptr<Pasteboard> m_primarySelection;
    std::unique_ptr<SyntheticKeyboard> m_keyboard;
    std::unique_ptr<HotkeyBackend> m_hotkeyBackend;
    PortalGlobalShortcuts* m_portalShortcuts = nullptr; // the hotkey backend, where it is the portal's
    std::unique_ptr<DictationCommandService> m_dictationCommands;
    std::shared_ptr<EngineClient> m_engine;
    std::shared_ptr<MLXQwenCleanupModelRuntime> m_cleanupRuntime;

    std::unique_ptr<Preferences> m_preferences;
    std::unique_ptr<PermissionCoordinator> m_permissions;
    std::unique_ptr<DeviceMonitor> m_deviceMonitor;
    std::unique_ptr<AudioArchive> m_audioArchive;
    std::unique_ptr<HistoryStore> m_historyStore;
    std::unique_ptr<CorrectionStore> m_correctionStore;
    std::unique_ptr<UsageTracker> m_usageTracker;
    std::unique_ptr<AudioRecorder> m_audioRecorder;
    std::unique_ptr<AudioFilePlayback> m_audioFilePlayback;
    std::unique_ptr<SystemAudioMuter> m_audioMuter;
    std::unique_ptr<CursorInserter> m_cursorInserter;
    std::unique_ptr<FocusedFieldProbe> m_focusedFieldProbe;
    std::unique_ptr<ParakeetModelManager> m_parakeetModel;
    std::unique_ptr<QwenCleanupModelManager> m_qwenCleanupModel;
    std::unique_ptr<HUDController> m_hudController;
    std::unique_ptr<Notifier> m_notifier;
    std::unique_ptr<UpdaterController> m_updater;
    std::unique_ptr<SoundPlayer> m_sounds;
    std::unique_ptr<GlobalShortcuts> m_shortcuts;
    std::unique_ptr<GlobeKeyMonitor> m_globeKey;
    std::unique_ptr<TranscriptionService> m_transcriptionService;
    std::unique_ptr<DictationSession> m_dictationSession;
    std::unique_ptr<QuickDictateController> m_quickDictate;

    std::optional<std::pair<bool, PermissionState>> m_lastAudioReadiness;
};
