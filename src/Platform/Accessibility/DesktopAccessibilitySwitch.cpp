/*
 * Reads the accessibility bus's IsEnabled property without blocking and, when it is off, sets it
 * on and remembers doing so. restore() turns it off again only in that case, and it blocks
 * briefly. Both calls go through the Properties interface on the fixed bus name and path.
 */
#include "Platform/Accessibility/DesktopAccessibilitySwitch.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {

constexpr int kTimeoutMilliseconds = 2000;

// Get takes the interface and property names; Set reuses the same two and appends the value.
QDBusMessage statusCall(const char* method) {
    auto call = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                               "org.freedesktop.DBus.Properties", method);
    call << QString("org.a11y.Status") << QString("IsEnabled");
    return call;
}

QDBusMessage setCall(bool on) {
    auto call = statusCall("Set");
    // Set expects the new value wrapped as a D-Bus variant.
    call << QVariant::fromValue(QDBusVariant(on));
    return call;
}

} // namespace

DesktopAccessibilitySwitch::DesktopAccessibilitySwitch(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)) {}

void DesktopAccessibilitySwitch::enable() {
    auto* watcher =
        new QDBusPendingCallWatcher(m_bus.asyncCall(statusCall("Get"), kTimeoutMilliseconds), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        QDBusPendingReply<QDBusVariant> reply = *finished;
        // On error, such as a desktop without the bus or a timeout, nothing is turned on and
        // enabled() is not emitted.
        if (reply.isError())
            return;
        if (!reply.value().variant().toBool()) {
            // Marked before the Set goes out; its reply is neither awaited nor checked.
            m_turnedOn = true;
            m_bus.asyncCall(setCall(true), kTimeoutMilliseconds);
        }
        Q_EMIT enabled();
    });
}

void DesktopAccessibilitySwitch::restore() {
    if (!m_turnedOn)
        return;
    m_turnedOn = false;
    // Blocks for at most 500 ms.
    m_bus.call(setCall(false), QDBus::Block, 500);
}
