/*
 * Keeps the microphone and Accessibility permission states current, and emits a signal only when
 * one of them changes. Answers from the sources, a one-second poll and each application activation
 * all lead to refresh. refresh maps the sources' last known answers onto the two stored states.
 * publishMic and publishAccessibility are the only writers of those states, and they filter out
 * repeats. The consent of the optional remote-desktop session is not stored here: its status
 * changes are forwarded directly as typingChanged.
 */
#include "Permissions/PermissionCoordinator.h"

#include "Core/Deliver.h"
#include "Core/Logger.h"
#include "Core/Outcome.h"

#include <QPromise>

namespace {

QString boolText(bool value) {
    return value ? "true" : "false";
}

// The separator placed between the old and the new state name in change logs.
constexpr auto kArrow = " \u2192 ";

} // namespace

PermissionCoordinator::PermissionCoordinator(Sources sources, QObject* parent)
    : QObject(parent), m_sources(std::move(sources)) {
    // The raw status is logged together with the meaning of each value, so boot logs can be read
    // without the enum.
    Logger::shared().info("Permission boot: mic raw=" + QString::number(m_sources.microphone->rawStatus()) +
                          " (0=undetermined,1=restricted,2=denied,3=authorized), ax trusted=" +
                          boolText(m_sources.accessibility->isTrusted()));
    // The sources answer asynchronously; each answer that changes something refreshes at once.
    connect(m_sources.microphone.get(), &MicrophoneAuthorization::statusChanged, this,
            [this] { runOnMain(this, [this] { refresh(); }); });
    connect(m_sources.accessibility.get(), &AccessibilityTrust::trustChanged, this,
            [this] { runOnMain(this, [this] { refresh(); }); });
    if (auto* session = m_sources.remoteDesktop)
        connect(session, &RemoteDesktopSession::statusChanged, this, [this, session] {
            Logger::shared().info("Typing permission: " + permissionStateName(session->consent()));
            Q_EMIT typingChanged(session->consent());
        });
    // Refreshes first from whatever the sources already know. It then starts the poll and asks
    // both sources for fresh answers; because the connections above are already in place, those
    // answers are not missed.
    refresh();
    startPolling();
    observeActivation();
    m_sources.microphone->update();
    m_sources.accessibility->update();
}

PermissionCoordinator::~PermissionCoordinator() = default;

PermissionState PermissionCoordinator::typing() const {
    // Without a remote-desktop session, no consent is needed, and typing counts as granted.
    return m_sources.remoteDesktop ? m_sources.remoteDesktop->consent() : PermissionState::granted;
}

void PermissionCoordinator::requestTyping() {
    if (m_sources.remoteDesktop)
        m_sources.remoteDesktop->start(std::nullopt);
}

// Examples: raw restricted or denied gives denied, and authorized gives granted. Undetermined, or
// any number not listed, gives notDetermined.
PermissionState PermissionCoordinator::stateForMicrophoneStatus(int rawStatus) {
    switch (rawStatus) {
    case MicrophoneAuthorization::restricted:
    case MicrophoneAuthorization::denied:
        return PermissionState::denied;
    case MicrophoneAuthorization::authorized:
        return PermissionState::granted;
    default:
        return PermissionState::notDetermined;
    }
}

void PermissionCoordinator::refresh() {
    int raw = m_sources.microphone->rawStatus();
    auto mic = stateForMicrophoneStatus(raw);
    if (mic != m_mic) {
        Logger::shared().info("Mic permission: " + permissionStateName(m_mic) + QString::fromUtf8(kArrow) +
                              permissionStateName(mic) + " (raw=" + QString::number(raw) + ")");
        publishMic(mic);
    }

    // Starts from the stored state. Trusted makes it granted, while untrusted only turns granted
    // into denied. Example: notDetermined with untrusted stays notDetermined; granted with
    // untrusted becomes denied.
    auto accessibility = m_accessibility;
    if (m_sources.accessibility->isTrusted())
        accessibility = PermissionState::granted;
    else if (m_accessibility == PermissionState::granted)
        accessibility = PermissionState::denied;
    if (accessibility != m_accessibility) {
        Logger::shared().info("Accessibility permission: " + permissionStateName(m_accessibility) +
                              QString::fromUtf8(kArrow) + permissionStateName(accessibility));
        publishAccessibility(accessibility);
    }
}

QFuture<bool> PermissionCoordinator::requestMicrophone() {
    Logger::shared().info("requestMicrophone called; pre-status=" +
                          QString::number(m_sources.microphone->rawStatus()));
    // The promise is shared with the callback, so it stays alive after this method returns the
    // future.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    deliver(m_sources.microphone->requestAccess(), this, [this, promise](const Outcome<bool>& outcome) {
        // An error outcome counts as not granted.
        bool granted = outcome.hasValue() && outcome.value();
        int raw = m_sources.microphone->rawStatus();
        Logger::shared().info("requestMicrophone result=" + boolText(granted) +
                              "; post-status=" + QString::number(raw));
        if (granted)
            publishMic(PermissionState::granted);
        else
            publishMic(raw == MicrophoneAuthorization::notDetermined ? PermissionState::notDetermined
                                                                     : PermissionState::denied);
        promise->addResult(granted);
        promise->finish();
    });
    return promise->future();
}

bool PermissionCoordinator::requestAccessibility() {
    // checkTrusted waits up to its short timeout. The answer is published either way, so this is
    // one place where Accessibility can become denied.
    bool trusted = m_sources.accessibility->checkTrusted();
    publishAccessibility(trusted ? PermissionState::granted : PermissionState::denied);
    if (!trusted)
        m_sources.settings->open(PrivacyPane::accessibility);
    return trusted;
}

void PermissionCoordinator::openMicrophoneSettings() {
    m_sources.settings->open(PrivacyPane::microphone);
}

void PermissionCoordinator::openAccessibilitySettings() {
    m_sources.settings->open(PrivacyPane::accessibility);
}

void PermissionCoordinator::startPolling() {
    // Parented to the coordinator, so the timer is destroyed along with it.
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(1000);
    // Each tick asks both sources for fresh answers and then refreshes from what is already known.
    connect(m_pollTimer, &QTimer::timeout, this, [this] { updateAndRefresh(); });
    m_pollTimer->start();
}

void PermissionCoordinator::observeActivation() {
    connect(m_sources.activation.get(), &ActivationSource::activated, this,
            [this] { runOnMain(this, [this] { updateAndRefresh(); }); });
}

void PermissionCoordinator::updateAndRefresh() {
    m_sources.microphone->update();
    m_sources.accessibility->update();
    refresh();
}

void PermissionCoordinator::publishMic(PermissionState state) {
    // Repeats are ignored, so listeners see each change only once.
    if (state == m_mic)
        return;
    m_mic = state;
    Q_EMIT micChanged(state);
}

void PermissionCoordinator::publishAccessibility(PermissionState state) {
    if (state == m_accessibility)
        return;
    m_accessibility = state;
    Q_EMIT accessibilityChanged(state);
}
