#pragma once

#include "Platform/Notifications/UserNotificationCenter.h"

#include <QDBusConnection>

// org.freedesktop.Notifications on the session bus. Notices are allowed while a notification server
// answers on the bus; every call is bounded by a timeout so a hung server cannot stall us.
class DBusNotificationCenter final : public UserNotificationCenter {
public:
    static constexpr auto kService = "org.freedesktop.Notifications";

    explicit DBusNotificationCenter(QDBusConnection bus = QDBusConnection::sessionBus(),
                                    QString service = kService, int timeoutMilliseconds = 2000);

    QFuture<NotificationAuthorization> authorizationStatus() override;
    void add(const UserNotificationRequest& request) override;

private:
    static void notify(const QDBusConnection& bus, const QString& service, int timeoutMilliseconds,
                       const UserNotificationRequest& request, const QString& body);

    QDBusConnection m_bus;
    QString m_service;
    int m_timeoutMilliseconds;
};
