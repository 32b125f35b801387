#pragma once

#include <QDBusConnection>
#include <QObject>

// The desktop's accessibility support (org.a11y.Status IsEnabled), which assistive tools turn on: Qt,
// GTK, Chromium and Firefox publish their focused fields only while it is on, and the paste needs to
// see them. The desktop keeps the setting across sessions, so one we turned on is turned off again.
class DesktopAccessibilitySwitch : public QObject {
    Q_OBJECT
public:
    explicit DesktopAccessibilitySwitch(QDBusConnection bus = QDBusConnection::sessionBus(),
                                        QObject* parent = nullptr);

    // Asynchronous; a desktop without the accessibility bus is left alone.
    void enable();
    // Turns it off again if enable() turned it on; waits a moment at most, as it runs at quit.
    void restore();

Q_SIGNALS:
    // enable() has found the setting and, where it was off, asked for it on.
    void enabled();

private:
    QDBusConnection m_bus;
    bool m_turnedOn = false;
};
