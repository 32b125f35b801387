#pragma once

#include <QObject>

// Whether this process may synthesise input and read the focused element of other applications.
class AccessibilityTrust : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The last known answer, without waiting.
    virtual bool isTrusted() const = 0;
    // Starts a fresh check unless one is running; trustChanged() follows when the answer differs.
    virtual void update() = 0;
    // Checks now, bounded by a short timeout, and returns the answer.
    virtual bool checkTrusted() = 0;

Q_SIGNALS:
    void trustChanged();
};
