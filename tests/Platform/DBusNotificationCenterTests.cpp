/*
 * Exercises the D-Bus notification center on the session bus against several peers: a recording
 * notification service, a service name nobody owns, peers that answer with wrong types or not at
 * all, and a local server advertising body markup. The authorization status arrives asynchronously
 * and is read back through deliver(). Posted notices are checked either in the file the recording
 * service writes, named by an environment variable, or in the bodies the local server keeps.
 */
#include "Core/Deliver.h"
#include "Core/Outcome.h"
#include "Fakes/FakeUserNotificationCenter.h"
#include "Notices/Notifier.h"
#include "Platform/Notifications/DBusNotificationCenter.h"
#include "Support/LogCapture.h"
#include "Support/MisbehavingDBusPeer.h"
#include "Support/TestSupport.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <optional>

namespace {

// Waits until the callback fills status; if waitUntil gives up first, nullopt is returned and the
// caller's comparison fails.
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
    // Each line of the file is read as one JSON object. Lines that do not parse give an empty
    // object and are skipped, like any method other than Notify.
    for (const auto& line : readFile(qEnvironmentVariable("ORLAVINE_TEST_NOTIFICATIONS")).split('\n')) {
        auto object = QJsonDocument::fromJson(line).object();
        if (object.value("method").toString() == "Notify")
            notices.emplace_back(object.value("summary").toString(), object.value("body").toString());
    }
    return notices;
}

// Summary and body must match exactly, so any escaping of the body would prevent a match.
bool wasRecorded(const QString& summary, const QString& body) {
    auto notices = recordedNotices();
    return std::find(notices.begin(), notices.end(), std::pair{summary, body}) != notices.end();
}

constexpr auto kPath = "/org/freedesktop/Notifications";

// Non-ASCII characters in the body must reach the service unchanged.
TEST(DBusNotificationCenter, RunningServerAllowsNoticesAndRecordsThem) {
    DBusNotificationCenter center;
    EXPECT_EQ(statusOf(center), NotificationAuthorization::authorized);
    center.add({"ID-1", "Direct notice", QString::fromUtf8("with an em dash \u2014 and \u2318V")});
    EXPECT_TRUE(waitUntil([] {
        return wasRecorded("Direct notice", QString::fromUtf8("with an em dash \u2014 and \u2318V"));
    }));
}

// The Notifier composes the summaries and bodies, and the minute count 3 reaches the text as
// passed.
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

// A name nobody owns is denied without any warning, unlike the malformed and silent cases.
TEST(DBusNotificationCenter, NoServerOnTheBusMeansDenied) {
    LogCapture log;
    DBusNotificationCenter center(QDBusConnection::sessionBus(), "org.orlavine.Test.NoNotificationServer");
    EXPECT_EQ(statusOf(center), NotificationAuthorization::denied);
    EXPECT_FALSE(log.contains("WARN"));
}

// Wrong-typed replies leave the status notDetermined and each one is warned about; the warning for
// the server information reply quotes the reply's signature.
TEST(DBusNotificationCenter, MalformedRepliesAreWarnedAboutAndAllowNothing) {
    LogCapture log;
    MisbehavingDBusPeer server("org.orlavine.Test.WrongTypes", kPath,
                               MisbehavingDBusPeer::Behaviour::wrongTypes);
    DBusNotificationCenter center(QDBusConnection::sessionBus(), "org.orlavine.Test.WrongTypes");
    EXPECT_EQ(statusOf(center), NotificationAuthorization::notDetermined);
    center.add({"ID-2", "Title", "Body"});
    EXPECT_TRUE(waitUntil([&] { return log.contains("malformed reply to Notify"); }));
    EXPECT_TRUE(log.contains(
        "WARN Notification server sent a malformed server information reply (signature \"is\")"));
}

// With 200 as the third argument, the unanswered call gives notDetermined well inside 2 s, and the
// count of one call on the peer shows it was asked only once.
TEST(DBusNotificationCenter, HungServerIsGivenUpAfterTheTimeout) {
    LogCapture log;
    MisbehavingDBusPeer server("org.orlavine.Test.Silent", kPath, MisbehavingDBusPeer::Behaviour::silent);
    DBusNotificationCenter center(QDBusConnection::sessionBus(), "org.orlavine.Test.Silent", 200);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(statusOf(center), NotificationAuthorization::notDetermined);
    EXPECT_LT(elapsed.elapsed(), 2000);
    EXPECT_EQ(server.calls(), 1);
    EXPECT_TRUE(log.contains("WARN Notification server did not answer: "));
}

} // namespace

namespace {

// A notification server that reads markup in bodies and keeps the bodies it is sent.
class MarkupNotificationServer : public QDBusVirtualObject {
public:
    // The service name doubles as the name of this private bus connection, so the destructor can
    // disconnect it by the same string.
    explicit MarkupNotificationServer(const QString& service)
        : m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, service)),
          m_service(service) {
        EXPECT_TRUE(m_connection.registerVirtualObject(kPath, this));
        EXPECT_TRUE(m_connection.registerService(service));
    }
    ~MarkupNotificationServer() override {
        m_connection.unregisterService(m_service);
        QDBusConnection::disconnectFromBus(m_service);
    }
    // Reports body-markup so that the center escapes bodies. Notify's body is argument 4 in the
    // standard order app_name, replaces_id, app_icon, summary, body. Every message is claimed, but
    // only these two members get a reply.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == "GetCapabilities") {
            connection.send(message.createReply(QVariant(QStringList{"body", "body-markup"})));
        } else if (message.member() == "Notify") {
            bodies << message.arguments().value(4).toString();
            connection.send(message.createReply(QVariant(1u)));
        }
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    QStringList bodies;

private:
    QDBusConnection m_connection;
    QString m_service;
};

// The characters <, > and & each become an entity reference when the server reads markup.
TEST(DBusNotificationCenter, BodiesAreEscapedForServersThatReadMarkup) {
    MarkupNotificationServer server("org.orlavine.Test.Markup");
    DBusNotificationCenter center(QDBusConnection::sessionBus(), "org.orlavine.Test.Markup");
    center.add({"id", "Transcription failed", "Local transcription error: <stdin> & co"});
    ASSERT_TRUE(waitUntil([&] { return !server.bodies.isEmpty(); }));
    EXPECT_EQ(server.bodies.first(), "Local transcription error: &lt;stdin&gt; &amp; co");
}

// The default recording service does not advertise markup, so the body keeps its raw characters.
TEST(DBusNotificationCenter, BodiesStayPlainForServersWithoutMarkup) {
    DBusNotificationCenter center;
    center.add({"id", "Plain body", "a <b> & c"});
    EXPECT_TRUE(waitUntil([] { return wasRecorded("Plain body", "a <b> & c"); }));
}

} // namespace
