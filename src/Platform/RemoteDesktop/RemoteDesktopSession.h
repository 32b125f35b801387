#pragma once

#include "Core/PermissionState.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <optional>

struct PortalResponse;

// A session of the desktop portal's RemoteDesktop interface with the keyboard only. The desktop asks the
// user when the session starts; from interface version 2 on it hands back a restore token, good for one
// later start without asking. A token that no longer works (the grant was revoked or expired) is dropped
// and the user is asked again, once. Main thread; every portal call is asynchronous.
class RemoteDesktopSession : public QObject {
    Q_OBJECT

public:
    enum class Status {
        idle,
        // Waiting for the portal, and perhaps for the user's answer.
        asking,
        started,
        // The user or the desktop said no.
        refused,
        // The desktop closed the session or the portal left the bus.
        lost,
    };
    Q_ENUM(Status)

    // `version` is the interface's version as the portal reported it. With `withClipboard` the session
    // also asks for the portal's clipboard (org.freedesktop.portal.Clipboard) before it starts.
    RemoteDesktopSession(const QDBusConnection& bus, quint32 version, bool withClipboard,
                         QObject* parent = nullptr);
    ~RemoteDesktopSession() override;

    // Creates a session and asks for the keyboard, without asking the user where the token still holds.
    // Does nothing while asking or started.
    void start(const std::optional<QString>& restoreToken);
    Status status() const { return m_status; }
    // Granted once started, denied once refused or lost, else not determined.
    PermissionState consent() const;
    // Whether the desktop enabled its clipboard for this session.
    bool hasClipboard() const { return m_status == Status::started && m_clipboardEnabled; }
    QString handle() const { return m_handle; }
    const QDBusConnection& bus() const { return m_bus; }

    // A key of the keyboard the desktop granted, by keysym; the compositor maps it to its current layout.
    // Nothing unless started.
    void notifyKeysym(int keysym, bool pressed);

Q_SIGNALS:
    void statusChanged(RemoteDesktopSession::Status status);
    // To keep for the next start; nothing when the stored one must be forgotten.
    void restoreTokenChanged(const std::optional<QString>& token);
    // The stored grant no longer held, so the desktop asks again; the reason, for the user.
    void askingAgain(const QString& reason);

private Q_SLOTS:
    void onSessionClosed(const QVariantMap& details);

private:
    void createSession();
    void selectDevices();
    void requestClipboard();
    void startSession();
    void started(const PortalResponse& response);
    void closeSession();
    void setStatus(Status status);

    QDBusConnection m_bus;
    quint32 m_version;
    bool m_withClipboard;
    Status m_status = Status::idle;
    QString m_handle;
    std::optional<QString> m_restoreToken;
    bool m_clipboardEnabled = false;
    // Tells the answers of an earlier session from the current one's.
    quint64 m_attempt = 0;
};
