#pragma once

#include <QDBusConnection>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <gtest/gtest.h>

// A dbus-daemon of one test program's own, for a service whose well-known name no other test running at
// the same time may own (the desktop portal's). Connect to it by address; child processes get it as their
// session bus.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        m_daemon.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1",
                                       "--address=unix:tmpdir=" + QDir::tempPath()});
        EXPECT_TRUE(m_daemon.waitForStarted());
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(20000)) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        EXPECT_FALSE(m_address.isEmpty()) << "dbus-daemon gave no address";
    }
    ~PrivateSessionBus() {
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    QString address() const { return m_address; }
    // A connection of its own under the name given; closed with disconnect().
    QDBusConnection connect(const QString& name) const {
        return QDBusConnection::connectToBus(m_address, name);
    }
    static void disconnect(const QString& name) { QDBusConnection::disconnectFromBus(name); }
    QProcessEnvironment environment() const {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", m_address);
        return environment;
    }

private:
    QProcess m_daemon;
    QString m_address;
};
