/*
 * Builds and owns the application's services in dependency order from one description of the
 * desktop session. The constructor connects to Wayland only on a Wayland session, probes the
 * compositor's globals and the portal interfaces, chooses backends, and builds one concrete
 * backend per facility; where a chosen backend cannot be built it falls back to a Qt or no-op
 * implementation and records the fallback in m_backends. Later services take references to earlier
 * ones, so construction order matters throughout. start() then does the work with side effects,
 * such as session-bus registration, store bootstrap and cleanup, the updater, the remote-desktop
 * session and model preparation, and begins watching audio readiness to prewarm the recorder.
 */
#include "App/AppEnvironment.h"

#include "Audio/AudioArchive.h"
#include "Audio/AudioRecorder.h"
#include "Audio/DeviceMonitor.h"
#include "Audio/SystemAudioMuter.h"
#include "Cleanup/MLXQwenCleanupModelRuntime.h"
#include "Cleanup/QwenCleanupModelManager.h"
#include "Core/BundleInfo.h"
#include "Core/Logger.h"
#include "Core/SerialQueue.h"
#include "Dictation/DictationSession.h"
#include "Dictation/QuickDictateController.h"
#include "HUD/AccessibilityAnchorSource.h"
#include "HUD/HUDController.h"
#include "Input/CursorInserter.h"
#include "Input/FocusedFieldProbe.h"
#include "Input/GlobalShortcuts.h"
#include "Notices/Notifier.h"
#include "Permissions/PermissionCoordinator.h"
#include "Platform/Accessibility/AtspiFocusTracker.h"
#include "Platform/Accessibility/DesktopAccessibilitySwitch.h"
#include "Platform/Accessibility/GrantedAccessibilityTrust.h"
#include "Platform/Accessibility/XTestAccessibilityTrust.h"
#include "Platform/AudioServer/PulseAudioDevices.h"
#include "Platform/AudioServer/PulseAudioFilePlayback.h"
#include "Platform/AudioServer/PulseAudioInputEngine.h"
#include "Platform/AudioServer/PulseAudioPlaybackStreams.h"
#include "Platform/AudioServer/PulseMicrophoneAuthorization.h"
#include "Platform/Autostart/XdgAutostartLoginItem.h"
#include "Platform/Clipboard/QtPasteboard.h"
#include "Platform/Desktop/DesktopPrivacySettings.h"
#include "Platform/Files/OwnerOnlyFiles.h"
#include "Platform/Keyboard/ClipboardOnlyKeyboard.h"
#include "Platform/Keyboard/CompositorBindingHotkeyBackend.h"
#include "Platform/Keyboard/DictationCommandService.h"
#include "Platform/Keyboard/NoGlobeKeyMonitor.h"
#include "Platform/Keyboard/PortalGlobalShortcuts.h"
#include "Platform/Keyboard/X11HotkeyBackend.h"
#include "Platform/Keyboard/XInputGlobeKeyMonitor.h"
#include "Platform/Keyboard/XTestKeyboard.h"
#include "Platform/Notifications/DBusNotificationCenter.h"
#include "Platform/RemoteDesktop/PortalPasteboard.h"
#include "Platform/RemoteDesktop/RemoteDesktopKeyboard.h"
#include "Platform/RemoteDesktop/RemoteDesktopSession.h"
#include "Platform/Session/PortalInterfaces.h"
#include "Platform/Session/WaylandGlobals.h"
#include "Platform/Sounds/CanberraSoundPlayer.h"
#include "Platform/SpellChecker/HunspellSpellChecker.h"
#include "Platform/Wayland/SwayFocusedWindow.h"
#include "Platform/Wayland/WaylandActiveApplication.h"
#include "Platform/Wayland/WaylandConnection.h"
#include "Platform/Wayland/WaylandLayerOverlay.h"
#include "Platform/Wayland/WaylandPasteboard.h"
#include "Platform/Wayland/WaylandVirtualKeyboard.h"
#include "Platform/Windows/DesktopActivationSource.h"
#include "Platform/Windows/NoActiveApplication.h"
#include "Platform/Windows/NoOverlaySurface.h"
#include "Platform/Windows/OverlaySurface.h"
#include "Platform/Windows/X11ActiveApplication.h"
#include "Storage/CorrectionStore.h"
#include "Storage/HistoryStore.h"
#include "Storage/Preferences.h"
#include "Storage/UsageTracker.h"
#include "Transcription/ParakeetModelManager.h"
#include "Transcription/ParakeetRuntime.h"
#include "Transcription/TranscriptionService.h"
#include "Updates/UpdaterController.h"
#include "Worker/EngineClient.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QStandardPaths>
#include <chrono>

namespace {

// Used to look up the portal's advertised version when the remote-desktop session is created.
const QString kRemoteDesktopPortal = "org.freedesktop.portal.RemoteDesktop";

// Null on any non-Wayland session; describeSession then skips the globals query, and no Wayland
// backend is built from it.
std::unique_ptr<WaylandConnection> connectToWayland() {
    if (!SessionDescription::fromEnvironment(QProcessEnvironment::systemEnvironment()).isWayland())
        return nullptr;
    return WaylandConnection::connect();
}

// Only XTest insertion gets an XTest-specific trust check; every other insertion backend is given
// GrantedAccessibilityTrust.
std::unique_ptr<AccessibilityTrust> accessibilityTrust(const BackendChoice& backends) {
    if (backends.insertion == InsertionBackend::XTestPaste)
        return std::make_unique<XTestAccessibilityTrust>();
    return std::make_unique<GrantedAccessibilityTrust>();
}

// The shortcuts ShortcutManager defines, as the desktop's shortcut settings list them.
QList<PortalShortcut> portalShortcutNames() {
    // The first field matches the names used elsewhere for these shortcuts, such as pushToTalk in
    // the tray's problem labels.
    return {{"pushToTalk", "push-to-talk", "Hold to dictate"},
            {"toggleRecord", "toggle", "Start or stop dictation"},
            {"pauseShortcut", "pause", "Pause or resume the dictation shortcuts"}};
}

} // namespace

// m_session reads m_wayland and m_backends reads m_session, so these members must stay declared in
// that order for the initialiser list to see built values.
AppEnvironment::AppEnvironment()
    : m_wayland(connectToWayland()), m_session(describeSession(m_wayland.get())),
      m_backends(chooseBackends(m_session)) {
    // The logger is set up before the backends are built, and the backend description is logged
    // afterwards, so it reports the backends actually in use after any fallback.
    Logger::shared().bootstrap();
    buildDesktopBackends();
    Logger::shared().info(describeBackends(m_session, m_backends));
    // Tightened before Preferences is created, so its settings file is made inside folders already
    // restricted to the owner.
    makeUserFilesPrivate();
    m_preferences = std::make_unique<Preferences>(
        Preferences::defaultSettingsFile(),
        std::make_unique<XdgAutostartLoginItem>(XdgAutostartLoginItem::forThisApplication()));
    // The remote-desktop session is passed as a raw pointer and is null unless remote-desktop
    // insertion was chosen.
    m_permissions = std::make_unique<PermissionCoordinator>(PermissionCoordinator::Sources{
        std::make_unique<PulseMicrophoneAuthorization>(), accessibilityTrust(m_backends),
        std::make_unique<DesktopPrivacySettings>(), std::make_unique<DesktopActivationSource>(),
        m_remoteDesktop.get()});

    // One device connection is shared by the initial snapshot and the monitor that keeps it
    // current.
    auto soundServer = std::make_shared<PulseAudioDevices>();
    m_deviceMonitor = std::make_unique<DeviceMonitor>(defaultAudioDeviceSnapshot(soundServer), soundServer);
    m_audioArchive = std::make_unique<AudioArchive>(*m_preferences);
    m_historyStore = std::make_unique<HistoryStore>(BundleInfo::main(), Logger::shared());
    m_correctionStore = std::make_unique<CorrectionStore>(
        BundleInfo::main(), std::make_unique<HunspellSpellChecker>(), Logger::shared());
    m_usageTracker = std::make_unique<UsageTracker>(*m_historyStore);
    auto* permissions = m_permissions.get();
    // The mic check runs at each call, so a later grant is seen without rebuilding the recorder;
    // the engine factory creates a new input engine per call.
    m_audioRecorder = std::make_unique<AudioRecorder>(
        *m_preferences, *m_deviceMonitor,
        [permissions] { return permissions->mic() == PermissionState::granted; },
        [] { return std::make_shared<PulseAudioInputEngine>(); });
    m_audioFilePlayback = std::make_unique<PulseAudioFilePlayback>();
    auto playbackStreams = std::make_shared<PulseAudioPlaybackStreams>();
    m_audioMuter = std::make_unique<SystemAudioMuter>(
        *m_preferences, SystemAudioMuter::mutingOtherStreams(playbackStreams),
        std::make_shared<SerialQueue>(), std::chrono::seconds(2));
    // Uses the same playback-streams object the muter was built with, to restore streams left
    // muted by an earlier run.
    m_audioMuter->restoreLeftovers(playbackStreams);

    m_accessibilitySwitch = std::make_unique<DesktopAccessibilitySwitch>();
    // The focus tracker's coordinate mode follows the chosen focus backend: window-relative only
    // for the window-relative choice, screen coordinates otherwise.
    m_accessibilityTree = std::make_unique<AtspiFocusTracker>(
        m_backends.focus == FocusBackend::AtspiWindowRelative ? FocusCoordinates::WindowOnly
                                                              : FocusCoordinates::ScreenWhereTheToolkitKnows);
    // Pasteboard, primary selection, keyboard and active application are all non-null here because
    // buildDesktopBackends gives each a fallback.
    m_cursorInserter = std::make_unique<CursorInserter>(*m_pasteboard, *m_primarySelection, *m_keyboard,
                                                        *m_activeApplication, *m_accessibilityTree);
    m_focusedFieldProbe = std::make_unique<FocusedFieldProbe>(*m_activeApplication, *m_accessibilityTree);

    // One engine client is shared by the speech and cleanup runtimes.
    m_engine = std::make_shared<EngineClient>();
    auto speechRuntime = std::make_shared<ParakeetRuntime>(m_engine);
    m_parakeetModel = std::make_unique<ParakeetModelManager>(speechRuntime, speechRuntime);
    m_cleanupRuntime = std::make_shared<MLXQwenCleanupModelRuntime>(m_engine);
    m_qwenCleanupModel = std::make_unique<QwenCleanupModelManager>(*m_cleanupRuntime);

    m_hudController = std::make_unique<HUDController>(
        *m_preferences,
        std::make_unique<AccessibilityAnchorSource>(*m_accessibilityTree, *m_activeApplication),
        m_overlaySurface.get());
    m_notifier = std::make_unique<Notifier>(std::make_unique<DBusNotificationCenter>());
    // Runs after the notifier and preferences exist, since both are connection targets.
    keepRemoteDesktopConsent();
    m_updater = std::make_unique<UpdaterController>();
    m_sounds = std::make_unique<CanberraSoundPlayer>();
    // Needs the hotkey backend chosen in buildDesktopBackends.
    m_shortcuts = std::make_unique<GlobalShortcuts>(*m_preferences, *m_hotkeyBackend);
    m_dictationCommands = std::make_unique<DictationCommandService>();

    // Built after every service it references.
    m_transcriptionService = std::make_unique<TranscriptionService>(TranscriptionService::Services{
        *m_preferences, *m_parakeetModel, *m_qwenCleanupModel, m_cleanupRuntime, *m_correctionStore,
        *m_historyStore, *m_audioArchive, *m_cursorInserter, *m_focusedFieldProbe, *m_hudController,
        *m_notifier, *m_usageTracker, *m_sounds});
    m_dictationSession = std::make_unique<DictationSession>(
        DictationSession::Services{*m_permissions, *m_audioRecorder, *m_audioMuter});
    m_quickDictate = std::make_unique<QuickDictateController>(QuickDictateController::Services{
        *m_dictationSession, *m_audioRecorder, *m_historyStore, *m_preferences, *m_audioArchive,
        *m_correctionStore, *m_transcriptionService, *m_pasteboard});

    // Levels and bands are posted to the main thread by the recorder.
    connect(m_audioRecorder.get(), &AudioRecorder::levels, m_hudController.get(), &HUDController::pushLevel);
    connect(m_audioRecorder.get(), &AudioRecorder::bandLevels, m_hudController.get(),
            &HUDController::pushBands);
}

AppEnvironment::~AppEnvironment() = default;

SessionDescription AppEnvironment::describeSession(WaylandConnection* wayland) {
    // Read from the environment again here; on Wayland the globals and portal interfaces are then
    // filled in.
    auto session = SessionDescription::fromEnvironment(QProcessEnvironment::systemEnvironment());
    // X11 sessions are served as they always were: nothing to ask the compositor or the portal.
    if (!session.isWayland())
        return session;
    // Each probe waits up to one second, so start-up on Wayland can take up to two seconds longer.
    if (wayland)
        session.waylandGlobals = waitForWaylandGlobals(*wayland, std::chrono::seconds(1));
    session.portalInterfaces = queryPortalInterfaces(QDBusConnection::sessionBus(), std::chrono::seconds(1));
    return session;
}

// One backend for each desktop facility, as chosen for this session. No X11 code is built on Wayland.
void AppEnvironment::buildDesktopBackends() {
    // Only remote-desktop insertion creates the session; the portal version defaults to 1 when
    // none was reported, and the last argument says whether the clipboard also goes through the
    // portal.
    if (m_backends.insertion == InsertionBackend::RemoteDesktopPaste)
        m_remoteDesktop = std::make_unique<RemoteDesktopSession>(
            QDBusConnection::sessionBus(), m_session.portalVersion(kRemoteDesktopPortal).value_or(1),
            m_backends.clipboard == ClipboardBackend::PortalClipboard);
    switch (m_backends.clipboard) {
    case ClipboardBackend::DataControl:
        m_pasteboard = WaylandPasteboard::create(*m_wayland, WaylandPasteboard::Selection::Clipboard);
        m_primarySelection = WaylandPasteboard::create(*m_wayland, WaylandPasteboard::Selection::Primary);
        break;
    case ClipboardBackend::PortalClipboard:
        // Portal clipboard without a remote-desktop session leaves the pasteboard empty, which the
        // fallback below replaces.
        if (m_remoteDesktop)
            m_pasteboard = std::make_unique<PortalPasteboard>(
                *m_remoteDesktop,
                std::make_unique<QtPasteboard>(QGuiApplication::clipboard(), QClipboard::Clipboard));
        break;
    case ClipboardBackend::QtClipboard:
        break;
    }
    // The fallback is recorded in m_backends, so the logged description and later checks see the
    // clipboard actually built.
    if (!m_pasteboard) {
        m_backends.clipboard = ClipboardBackend::QtClipboard;
        m_pasteboard = std::make_unique<QtPasteboard>(QGuiApplication::clipboard(), QClipboard::Clipboard);
    }
    // The primary selection comes from Qt unless the data-control backend supplied one.
    if (!m_primarySelection)
        m_primarySelection =
            std::make_unique<QtPasteboard>(QGuiApplication::clipboard(), QClipboard::Selection);
    switch (m_backends.insertion) {
    case InsertionBackend::XTestPaste:
        m_keyboard = XTestKeyboard::create();
        break;
    case InsertionBackend::VirtualKeyboardPaste:
        m_keyboard = WaylandVirtualKeyboard::create(*m_wayland);
        break;
    case InsertionBackend::RemoteDesktopPaste:
        // Remote-desktop insertion always has a session, since it was created at the top of this
        // method for exactly that choice.
        m_keyboard = std::make_unique<RemoteDesktopKeyboard>(*m_remoteDesktop);
        break;
    case InsertionBackend::ClipboardOnly:
        break;
    }
    // Any insertion backend that failed to build becomes clipboard-only, and m_backends says so.
    if (!m_keyboard) {
        m_backends.insertion = InsertionBackend::ClipboardOnly;
        m_keyboard = std::make_unique<ClipboardOnlyKeyboard>();
    }
    switch (m_backends.activeApplication) {
    case ActiveApplicationBackend::X11ActiveWindow:
        m_activeApplication = X11ActiveApplication::create();
        break;
    case ActiveApplicationBackend::ForeignToplevel:
        // The focused-window helper connects through the socket named by SWAYSOCK and is handed to
        // the active-application backend as a raw pointer.
        m_swayFocusedWindow = SwayFocusedWindow::connect(qEnvironmentVariable("SWAYSOCK"));
        m_activeApplication = WaylandActiveApplication::create(*m_wayland, m_swayFocusedWindow.get());
        break;
    case ActiveApplicationBackend::NoActiveApplication:
        break;
    }
    if (!m_activeApplication) {
        m_backends.activeApplication = ActiveApplicationBackend::NoActiveApplication;
        m_activeApplication = std::make_unique<NoActiveApplication>();
    }
    // A layer-shell overlay that cannot be created downgrades the choice to no overlay, which the
    // next check then builds.
    if (m_backends.overlay == OverlayBackend::LayerShell) {
        m_overlaySurface = WaylandLayerOverlay::create(*m_wayland);
        if (!m_overlaySurface)
            m_backends.overlay = OverlayBackend::NoOverlay;
    }
    if (m_backends.overlay == OverlayBackend::NoOverlay)
        m_overlaySurface = std::make_unique<NoOverlaySurface>();
    switch (m_backends.shortcuts) {
    case ShortcutBackend::X11KeyGrabs:
        m_hotkeyBackend = X11HotkeyBackend::create();
        m_globeKey = std::make_unique<XInputGlobeKeyMonitor>();
        break;
    case ShortcutBackend::PortalGlobalShortcuts: {
        // A connection of its own: the portal's registry wants to see its very first call.
        auto portal = std::make_unique<PortalGlobalShortcuts>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, "orlavine-portal-shortcuts"),
            BundleInfo::main().bundleIdentifier(), portalShortcutNames());
        // A non-owning pointer is kept for onboarding, while ownership moves into m_hotkeyBackend.
        m_portalShortcuts = portal.get();
        m_hotkeyBackend = std::move(portal);
        m_globeKey = std::make_unique<NoGlobeKeyMonitor>();
        break;
    }
    case ShortcutBackend::CompositorBindings:
        m_hotkeyBackend = std::make_unique<CompositorBindingHotkeyBackend>();
        m_globeKey = std::make_unique<NoGlobeKeyMonitor>();
        break;
    }
}

// The token the desktop hands back is kept for the next start, and a consent that no longer holds is
// explained when the desktop asks again.
void AppEnvironment::keepRemoteDesktopConsent() {
    // Nothing to keep without a remote-desktop session.
    if (!m_remoteDesktop)
        return;
    connect(m_remoteDesktop.get(), &RemoteDesktopSession::restoreTokenChanged, m_preferences.get(),
            [preferences = m_preferences.get()](const std::optional<QString>& token) {
                // Each token the session reports is saved, so start() can pass it to the next
                // session.
                preferences->setRemoteDesktopRestoreToken(token);
            });
    connect(m_remoteDesktop.get(), &RemoteDesktopSession::askingAgain, m_notifier.get(),
            &Notifier::notifyTypingConsentAskedAgain);
}

void AppEnvironment::makeUserFilesPrivate() {
    // Both the data and config bases get the application's folder restricted; an empty base is
    // skipped.
    for (auto location : {QStandardPaths::GenericDataLocation, QStandardPaths::GenericConfigLocation}) {
        auto base = QStandardPaths::writableLocation(location);
        if (!base.isEmpty())
            tightenToOwner(base + "/" + appDisplayName());
    }
}

void AppEnvironment::start() {
    // Test mode skips the session-bus name and the desktop accessibility switch.
    if (!isTestMode()) {
        // Only the copy holding the instance lock gets here, so the name is ours.
        m_dictationCommands->registerOnSessionBus();
        m_accessibilitySwitch->enable();
        // The accessibility setting changed by enable is restored when the application quits.
        connect(qApp, &QCoreApplication::aboutToQuit, m_accessibilitySwitch.get(),
                &DesktopAccessibilitySwitch::restore);
    }
    m_deviceMonitor->start();
    // Connected before bootstrap, so a save failure during bootstrap already reaches the notifier.
    connect(m_historyStore.get(), &HistoryStore::cannotSave, m_notifier.get(),
            &Notifier::notifyHistoryUnavailable);
    m_historyStore->bootstrap();
    m_correctionStore->bootstrap();
    m_audioArchive->ensureDirectory();
    m_historyStore->purge(m_preferences->retentionDays(), m_preferences->maxHistoryEntries());
    m_audioArchive->sweepLeftovers(recordingsFolder());
    // With keepAudio off the archive is pruned to zero recordings.
    m_audioArchive->prune(m_preferences->keepAudio() ? m_preferences->keepAudioCount() : 0);
    m_updater->startUpdater();
    // The first question comes from the permissions step of onboarding; after that, and with a token
    // that lets the desktop answer by itself, the session starts with the application.
    const auto token = m_preferences->remoteDesktopRestoreToken();
    // On a first run there is no token and onboarding is not done, so no session starts here and
    // the permissions step of onboarding asks instead.
    if (m_remoteDesktop && (token || m_preferences->onboardingCompleted()))
        m_remoteDesktop->start(token);
    // Models are prepared at start only once onboarding is done, and never in test mode.
    if (m_preferences->onboardingCompleted() && !isTestMode())
        m_transcriptionService->prepareModels();
    observeAudioReadiness();
}

void AppEnvironment::observeAudioReadiness() {
    // Comparing with the last pair drops repeated signals that leave availability and permission
    // unchanged, so each distinct state is handled once.
    auto decide = [this] {
        std::pair pair{m_deviceMonitor->isAudioAvailable(), m_permissions->mic()};
        if (m_lastAudioReadiness == pair)
            return;
        m_lastAudioReadiness = pair;
        handleAudioReadiness(pair.first, pair.second);
    };
    connect(m_deviceMonitor.get(), &DeviceMonitor::isAudioAvailableChanged, this, decide);
    connect(m_permissions.get(), &PermissionCoordinator::micChanged, this, decide);
    // Called once now so the state at start is handled without waiting for a signal.
    decide();
}

void AppEnvironment::handleAudioReadiness(bool isAvailable, PermissionState micPermission) {
    const bool testMode = isTestMode();
    // The recorder is prewarmed only with audio available, the mic granted, outside the local
    // release channel and outside test mode.
    if (!isAvailable || micPermission != PermissionState::granted)
        return;
    if (isReleaseChannelLocal())
        return;
    if (testMode)
        return;
    m_audioRecorder->prewarm();
}
