#pragma once

#include "Core/PermissionState.h"
#include "Platform/Accessibility/AccessibilityTrust.h"
#include "Platform/AudioServer/MicrophoneAuthorization.h"
#include "Platform/Desktop/PrivacySettings.h"
#include "Platform/RemoteDesktop/RemoteDesktopSession.h"
#include "Platform/Windows/ActivationSource.h"

#include <QFuture>
#include <QObject>
#include <QTimer>
#include <memory>

// The microphone and Accessibility permissions as observable states, kept current by a one-second poll
// and on every activation. Accessibility never becomes denied by polling alone: only a request on an
// untrusted process, or trust that is withdrawn, makes it denied. Where the desktop portal types the
// paste keys, the desktop's consent to that is a third permission.
class PermissionCoordinator : public QObject {
    Q_OBJECT
    Q_PROPERTY(PermissionState mic READ mic NOTIFY micChanged)
    Q_PROPERTY(PermissionState accessibility READ accessibility NOTIFY accessibilityChanged)
    Q_PROPERTY(PermissionState typing READ typing NOTIFY typingChanged)
public:
    struct Sources {
        std::unique_ptr<MicrophoneAuthorization> microphone;
        std::unique_ptr<AccessibilityTrust> accessibility;
        std::unique_ptr<PrivacySettings> settings;
        std::unique_ptr<ActivationSource> activation;
        // Only where the paste keys go through the portal; outlives the coordinator.
        RemoteDesktopSession* remoteDesktop = nullptr;
    };

    explicit PermissionCoordinator(Sources sources, QObject* parent = nullptr);
    ~PermissionCoordinator() override;

    PermissionState mic() const { return m_mic; }
    PermissionState accessibility() const { return m_accessibility; }
    // Whether typing into other applications needs the desktop's consent in this session.
    bool needsTypingConsent() const { return m_sources.remoteDesktop != nullptr; }
    // Granted where no consent is needed.
    PermissionState typing() const;

    // Re-derives both states from the last known answers; publishes and logs only what changed.
    void refresh();
    // Resolves with whether access was granted.
    QFuture<bool> requestMicrophone();
    // Checks trust now; untrusted opens the Accessibility settings. Returns whether trusted.
    bool requestAccessibility();
    // Has the desktop ask for its consent to typing (again); the answer comes as typingChanged.
    void requestTyping();

    void openMicrophoneSettings();
    void openAccessibilitySettings();

    static PermissionState stateForMicrophoneStatus(int rawStatus);

Q_SIGNALS:
    void micChanged(PermissionState state);
    void accessibilityChanged(PermissionState state);
    void typingChanged(PermissionState state);

private:
    void startPolling();
    void observeActivation();
    // Asks both sources for fresh answers, then refreshes from what is known now.
    void updateAndRefresh();
    void publishMic(PermissionState state);
    void publishAccessibility(PermissionState state);

    PermissionState m_mic = PermissionState::notDetermined;
    PermissionState m_accessibility = PermissionState::notDetermined;
    QTimer* m_pollTimer = nullptr;
    Sources m_sources;
};
