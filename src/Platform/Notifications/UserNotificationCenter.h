#pragma once

#include <QFuture>
#include <QString>

// One notice: shown at once, silently, never replacing another.
struct UserNotificationRequest {
    QString identifier;
    QString title;
    QString body;

    bool operator==(const UserNotificationRequest&) const = default;
};

enum class NotificationAuthorization { notDetermined, denied, authorized };

// The desktop's notification service.
class UserNotificationCenter {
public:
    virtual ~UserNotificationCenter() = default;
    // Whether notices may be shown now. Never fails; an unknown answer is notDetermined.
    virtual QFuture<NotificationAuthorization> authorizationStatus() = 0;
    // Posts the notice; delivery errors are not reported.
    virtual void add(const UserNotificationRequest& request) = 0;
};
