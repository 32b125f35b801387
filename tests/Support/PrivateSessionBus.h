#pragma once

#include "Support/TestSupport.h"

#include <QDBusConnection>
#include <QProcess>
#include <gtest/gtest.h>

// A dbus-daemon of one test program's own, for desktop services (the portal) that no other test may see
// or take over.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(QString connectionName) : m_name(std::move(connectionName)) {
        m_daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        EXPECT_TRUE(m_daemon.waitForStarted());
        EXPECT_TRUE(waitUntil([this] { return m_daemon.canReadLine(); }, std::chrono::seconds(20)));
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateSessionBus() {
        QDBusConnection::disconnectFromBus(m_name);
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }
    QString address() const { return m_address; }
    QDBusConnection connection() const { return QDBusConnection::connectToBus(m_address, m_name); }

private:
    QString m_name;
    QProcess m_daemon;
    QString m_address;
};
