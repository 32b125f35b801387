#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <gtest/gtest.h>

// A peer on the session bus, on a connection of its own, that owns `service` and answers every call to
// `path` with the wrong types, or never answers.
class MisbehavingDBusPeer : public QDBusVirtualObject {
public:
    enum class Behaviour { wrongTypes, silent };

    MisbehavingDBusPeer(const QString& service, const QString& path, Behaviour behaviour)
        : m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, service)),
          m_service(service), m_behaviour(behaviour) {
        EXPECT_TRUE(m_connection.registerVirtualObject(path, this));
        EXPECT_TRUE(m_connection.registerService(service));
    }
    ~MisbehavingDBusPeer() override {
        m_connection.unregisterService(m_service);
        QDBusConnection::disconnectFromBus(m_service);
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        ++m_calls;
        if (m_behaviour == Behaviour::wrongTypes)
            connection.send(message.createReply(QVariantList{42, QStringLiteral("unexpected")}));
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
    int calls() const { return m_calls; }

private:
    QDBusConnection m_connection;
    QString m_service;
    Behaviour m_behaviour;
    int m_calls = 0;
};
