/*
 * Checks queryPortalInterfaces against a python3-dbusmock process registered as the desktop portal
 * on the session bus. FakePortal starts the mock, waits for the portal name, then gives each
 * interface a version property through the mock's AddProperties; its destructor ends the process,
 * so a portal lives only for its test's scope. The tests expect the interfaces back with their
 * versions, and an empty list when no portal is there or the peer answers with wrong types or not
 * at all.
 */
#include "Platform/Session/PortalInterfaces.h"
#include "Support/MisbehavingDBusPeer.h"
#include "Support/QtPrinters.h"
#include "Support/TestSupport.h"

#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QProcess>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString kPortal = "org.freedesktop.portal.Desktop";
const QString kPortalPath = "/org/freedesktop/portal/desktop";

// python3-dbusmock standing in for the desktop portal, with the interfaces and versions given.
class FakePortal {
public:
    explicit FakePortal(const QList<PortalInterface>& interfaces) {
        // interfaces must not be empty: the mock starts with the first as its main interface, and
        // every one gets its version below.
        m_process.start("/usr/bin/python3",
                        {"-m", "dbusmock", kPortal, kPortalPath, interfaces.first().name});
        EXPECT_TRUE(m_process.waitForStarted());
        EXPECT_TRUE(waitUntil(
            [] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(kPortal).value(); },
            20s));
        for (const auto& interface : interfaces) {
            auto add = QDBusMessage::createMethodCall(kPortal, kPortalPath, "org.freedesktop.DBus.Mock",
                                                      "AddProperties");
            add << interface.name << QVariantMap{{"version", QVariant::fromValue(interface.version)}};
            EXPECT_EQ(QDBusConnection::sessionBus().call(add).type(), QDBusMessage::ReplyMessage);
        }
    }
    ~FakePortal() {
        m_process.terminate();
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
};

TEST(PortalInterfacesTest, EachPortalInterfaceComesWithItsVersion) {
    const QList<PortalInterface> offered{{"org.freedesktop.portal.GlobalShortcuts", 1},
                                         {"org.freedesktop.portal.RemoteDesktop", 2}};
    FakePortal portal(offered);
    EXPECT_EQ(queryPortalInterfaces(QDBusConnection::sessionBus(), 5s), offered);
}

TEST(PortalInterfacesTest, NoPortalOrOneThatMisbehavesGivesNone) {
    // With no portal on the bus the query must still return, empty, within its timeout.
    EXPECT_TRUE(queryPortalInterfaces(QDBusConnection::sessionBus(), 1s).isEmpty());
    for (auto behaviour :
         {MisbehavingDBusPeer::Behaviour::wrongTypes, MisbehavingDBusPeer::Behaviour::silent}) {
        MisbehavingDBusPeer peer(kPortal, kPortalPath, behaviour);
        EXPECT_TRUE(queryPortalInterfaces(QDBusConnection::sessionBus(), 300ms).isEmpty());
    }
}

} // namespace
