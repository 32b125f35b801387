#include "Platform/RemoteDesktop/RemoteDesktopSession.h"

#include "Platform/Portal/PortalRequest.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>

namespace {

const QString kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
const QString kClipboard = "org.freedesktop.portal.Clipboard";
const QString kSession = "org.freedesktop.portal.Session";
constexpr uint kKeyboardDevice = 1;
// Kept until the user revokes it, across restarts of the desktop.
constexpr uint kPersistUntilRevoked = 2;

QString objectPath(const QVariant& value) {
    if (value.canConvert<QDBusObjectPath>() && value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

RemoteDesktopSession::RemoteDesktopSession(const QDBusConnection& bus, quint32 version, bool withClipboard,
                                           QObject* parent)
    : QObject(parent), m_bus(bus), m_version(version), m_withClipboard(withClipboard) {
    auto* watcher =
        new QDBusServiceWatcher(kPortalService, m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        if (m_status == Status::asking || m_status == Status::started) {
            ++m_attempt;
            m_handle.clear();
            setStatus(Status::lost);
        }
    });
}

RemoteDesktopSession::~RemoteDesktopSession() {
    closeSession();
}

PermissionState RemoteDesktopSession::consent() const {
    switch (m_status) {
    case Status::started:
        return PermissionState::granted;
    case Status::refused:
    case Status::lost:
        return PermissionState::denied;
    default:
        return PermissionState::notDetermined;
    }
}

void RemoteDesktopSession::start(const std::optional<QString>& restoreToken) {
    if (m_status == Status::asking || m_status == Status::started)
        return;
    // Tokens came with version 2; an older portal would reject the option.
    m_restoreToken = m_version >= 2 ? restoreToken : std::nullopt;
    m_clipboardEnabled = false;
    // No answer ever comes on a bus that is not there.
    if (!m_bus.isConnected()) {
        setStatus(Status::lost);
        return;
    }
    setStatus(Status::asking);
    createSession();
}

void RemoteDesktopSession::createSession() {
    const auto attempt = ++m_attempt;
    const auto token = newPortalToken();
    PortalRequest::send(
        m_bus, portalMethodCall(kRemoteDesktop, "CreateSession"), {{"session_handle_token", token}},
        [this, attempt](const PortalResponse& response) {
            if (attempt != m_attempt)
                return;
            const auto handle = objectPath(response.results.value("session_handle"));
            if (handle.isEmpty()) {
                setStatus(Status::lost);
                return;
            }
            m_handle = handle;
            m_bus.connect(kPortalService, m_handle, kSession, "Closed", this,
                          SLOT(onSessionClosed(QVariantMap)));
            selectDevices();
        },
        this);
}

void RemoteDesktopSession::selectDevices() {
    QVariantMap options{{"types", kKeyboardDevice}};
    if (m_version >= 2) {
        options.insert("persist_mode", kPersistUntilRevoked);
        if (m_restoreToken)
            options.insert("restore_token", *m_restoreToken);
    }
    auto call = portalMethodCall(kRemoteDesktop, "SelectDevices");
    call << QVariant::fromValue(QDBusObjectPath(m_handle));
    const auto attempt = m_attempt;
    PortalRequest::send(
        m_bus, call, options,
        [this, attempt](const PortalResponse& response) {
            if (attempt != m_attempt)
                return;
            if (response.kind != PortalResponse::Kind::answered) {
                started(response);
                return;
            }
            if (m_withClipboard)
                requestClipboard();
            startSession();
        },
        this);
}

// The clipboard must be asked for before the session starts; the call has no request object.
void RemoteDesktopSession::requestClipboard() {
    auto call = portalMethodCall(kClipboard, "RequestClipboard");
    call << QVariant::fromValue(QDBusObjectPath(m_handle)) << QVariantMap();
    m_bus.send(call);
}

void RemoteDesktopSession::startSession() {
    auto call = portalMethodCall(kRemoteDesktop, "Start");
    call << QVariant::fromValue(QDBusObjectPath(m_handle)) << QString();
    const auto attempt = m_attempt;
    PortalRequest::send(
        m_bus, call, {},
        [this, attempt](const PortalResponse& response) {
            if (attempt == m_attempt)
                started(response);
        },
        this);
}

void RemoteDesktopSession::started(const PortalResponse& response) {
    const auto& results = response.results;
    if (response.kind == PortalResponse::Kind::unanswered) {
        closeSession();
        setStatus(Status::lost);
        return;
    }
    if ((results.value("devices").toUInt() & kKeyboardDevice) != 0) {
        m_clipboardEnabled = results.value("clipboard_enabled").toBool();
        if (m_version >= 2) {
            const auto token = results.value("restore_token").toString();
            Q_EMIT restoreTokenChanged(token.isEmpty() ? std::nullopt : std::optional(token));
        }
        setStatus(Status::started);
        return;
    }
    closeSession();
    if (!m_restoreToken) {
        setStatus(Status::refused);
        return;
    }
    m_restoreToken.reset();
    Q_EMIT restoreTokenChanged(std::nullopt);
    Q_EMIT askingAgain("The desktop no longer remembers that you allowed Orlavine to type into other "
                       "applications, so it asks again.");
    createSession();
}

void RemoteDesktopSession::notifyKeysym(int keysym, bool pressed) {
    if (m_status != Status::started)
        return;
    auto call = portalMethodCall(kRemoteDesktop, "NotifyKeyboardKeysym");
    call << QVariant::fromValue(QDBusObjectPath(m_handle)) << QVariantMap() << keysym
         << uint(pressed ? 1 : 0);
    m_bus.send(call);
}

void RemoteDesktopSession::onSessionClosed(const QVariantMap&) {
    m_bus.disconnect(kPortalService, m_handle, kSession, "Closed", this, SLOT(onSessionClosed(QVariantMap)));
    m_handle.clear();
    ++m_attempt;
    setStatus(Status::lost);
}

void RemoteDesktopSession::closeSession() {
    if (m_handle.isEmpty())
        return;
    m_bus.disconnect(kPortalService, m_handle, kSession, "Closed", this, SLOT(onSessionClosed(QVariantMap)));
    m_bus.send(QDBusMessage::createMethodCall(kPortalService, m_handle, kSession, "Close"));
    m_handle.clear();
}

void RemoteDesktopSession::setStatus(Status status) {
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged(status);
}
