#include "Async.h"
#include "Fakes/FakeUserNotificationCenter.h"
#include "Platform/Notifications/DBusNotificationCenter.h"
#include "Support/LogCapture.h"
#include "Support/TestSupport.h"
#include "System/Notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <optional>

namespace {

std::optional<NotificationAuthorization> statusOf(DBusNotificationCenter& center) {
    std::optional<NotificationAuthorization> status;
    QObject context;
    deliver(center.authorizationStatus(), &context,
            [&](const Outcome<NotificationAuthorization>& outcome) { status = outcome.value(); });
    waitUntil([&] { return status.has_value(); });
    return status;
}

// Notices the test service recorded, as summary and body.
std::vector<std::pair<QString, QString>> recordedNotices() {
    std::vector<std::pair<QString, QString>> notices;
    for (const auto& line : readFile(qEnvironmentVariable("ORLAVINE_TEST_NOTIFICATIONS")).split('\n')) {
        auto object = QJsonDocument::fromJson(line).object();
        if (object.value("method").toString() == "Notify")
            notices.emplace_back(object.value("summary").toString(), object.value("body").toString());
    }
    return notices;
}

bool wasRecorded(const QString& summary, const QString& body) {
    auto notices = recordedNotices();
    return std::find(notices.begin(), notices.end(), std::pair{summary, body}) != notices.end();
}

// A peer on the bus that answers every call with the wrong types, or not at all.
class MisbehavingServer : public QDBusVirtualObject {
public:
    enum class Behaviour { wrongTypes, silent };

    MisbehavingServer(const QString& service, Behaviour behaviour)
        : m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, service)),
          m_service(service), m_behaviour(behaviour) {
        EXPECT_TRUE(m_connection.registerVirtualObject("/org/freedesktop/Notifications", this));
        EXPECT_TRUE(m_connection.registerService(service));
    }
    ~MisbehavingServer() override {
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

TEST(DBusNotificationCenter, RunningServerAllowsNoticesAndRecordsThem) {
    DBusNotificationCenter center;
    EXPECT_EQ(statusOf(center), NotificationAuthorization::authorized);
    center.add({"ID-1", "Direct notice", QString::fromUtf8("with an em dash \u2014 and \u2318V")});
    EXPECT_TRUE(waitUntil([] {
        return wasRecorded("Direct notice", QString::fromUtf8("with an em dash \u2014 and \u2318V"));
    }));
}

TEST(DBusNotificationCenter, NotifierPostsThroughTheSessionBus) {
    Notifier notifier(std::make_unique<DBusNotificationCenter>());
    notifier.notifyTranscriptionFailed("Engine crashed", true);
    notifier.notifyMaxDurationReached(3);
    EXPECT_TRUE(waitUntil([] {
        return wasRecorded("Transcription failed",
                           QString::fromUtf8("Engine crashed. Audio saved \u2014 retry from History.")) &&
               wasRecorded("Reached max recording length", "Transcribing the first 3 minutes.");
    }));
}

TEST(DBusNotificationCenter, NoServerOnTheBusMeansDenied) {
    LogCapture log;
    DBusNotificationCenter center(QDBusConnection::sessionBus(), "org.orlavine.Test.NoNotificationServer");
    EXPECT_EQ(statusOf(center), NotificationAuthorization::denied);
    EXPECT_FALSE(log.contains("WARN"));
}

TEST(DBusNotificationCenter, MalformedRepliesAreWarnedAboutAndAllowNothing) {
    LogCapture log;
    MisbehavingServer server("org.orlavine.Test.WrongTypes", MisbehavingServer::Behaviour::wrongTypes);
    DBusNotificationCenter center(QDBusConnection::sessionBus(), "org.orlavine.Test.WrongTypes");
    EXPECT_EQ(statusOf(center), NotificationAuthorization::notDetermined);
    center.add({"ID-2", "Title", "Body"});
    EXPECT_TRUE(waitUntil([&] { return log.contains("malformed reply to Notify"); }));
    EXPECT_TRUE(log.contains(
        "WARN Notification server sent a malformed server information reply (signature \"is\")"));
}

TEST(DBusNotificationCenter, HungServerIsGivenUpAfterTheTimeout) {
    LogCapture log;
    MisbehavingServer server("org.orlavine.Test.Silent", MisbehavingServer::Behaviour::silent);
    DBusNotificationCenter center(QDBusConnection::sessionBus(), "org.orlavine.Test.Silent", 200);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(statusOf(center), NotificationAuthorization::notDetermined);
    EXPECT_LT(elapsed.elapsed(), 2000);
    EXPECT_EQ(server.calls(), 1);
    EXPECT_TRUE(log.contains("WARN Notification server did not answer: "));
}

} // namespace
