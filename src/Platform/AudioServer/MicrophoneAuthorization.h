#pragma once

#include <QFuture>
#include <QObject>

// Whether the sound server lets this process record. The raw statuses keep the capture-authorisation
// numbering that the permission log lines print.
class MicrophoneAuthorization : public QObject {
    Q_OBJECT
public:
    enum RawStatus : int { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

    using QObject::QObject;

    // The last known status, without waiting.
    virtual int rawStatus() const = 0;
    // Starts a fresh check unless one is running or access is already known; statusChanged() follows
    // when the answer differs.
    virtual void update() = 0;
    // Asks for access now; resolves on this object's thread with whether it was granted.
    virtual QFuture<bool> requestAccess() = 0;

Q_SIGNALS:
    void statusChanged();
};
