#pragma once

#include "Platform/Accessibility/AccessibilityTrust.h"

#include <QDBusConnection>
#include <QString>

class QDBusMessage;

// Trusted when the display offers XTEST (for the paste keystroke) and the AT-SPI bus answers on the
// session bus (for the focused element and its caret). Every bus call is bounded by a timeout.
class AtspiAccessibilityTrust final : public AccessibilityTrust {
    Q_OBJECT
public:
    static constexpr auto kService = "org.a11y.Bus";

    explicit AtspiAccessibilityTrust(QDBusConnection bus = QDBusConnection::sessionBus(),
                                     QString service = kService, int timeoutMilliseconds = 1000,
                                     QObject* parent = nullptr);

    bool isTrusted() const override { return m_trusted; }
    void update() override;
    bool checkTrusted() override;

private:
    QDBusMessage addressCall() const;
    void apply(const QDBusMessage& reply);

    QDBusConnection m_bus;
    QString m_service;
    int m_timeoutMilliseconds;
    bool m_hasXTest;
    bool m_trusted = false;
    bool m_querying = false;
    QString m_lastProblem;
};
