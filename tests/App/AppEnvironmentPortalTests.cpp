/*
 * Runs the application environment on a private session bus where a fake portal offers global
 * shortcuts, in a Wayland session under KDE with no X display. It checks that the environment
 * picks portal global shortcuts, logs that choice once, and binds a defined shortcut through the
 * portal.
 */
#include "App/AppEnvironment.h"
#include "Input/GlobalShortcuts.h"
#include "Platform/Keyboard/PortalGlobalShortcuts.h"
#include "Support/FakeGlobalShortcutsPortal.h"
#include "Support/LogCapture.h"
#include "Support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <gtest/gtest.h>

namespace {

// A program of its own: its session bus is a private one with the fake portal, set before anything in it
// joins a session bus.
TEST(AppEnvironmentPortalTest, APortalWithGlobalShortcutsBindsThemForTheWholeApplication) {
    PrivateSessionBus bus;
    // The address must be set before anything in the process opens the session bus, or
    // sessionBus() would join the real bus; the assertion below catches that case.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    FakeGlobalShortcutsPortal fake(bus, {{"version", 2}, {"registry", true}});
    ASSERT_TRUE(
        QDBusConnection::sessionBus().interface()->isServiceRegistered(FakeGlobalShortcutsPortal::kService))
        << "the session bus is not the private one";
    qunsetenv("DISPLAY");
    qputenv("WAYLAND_DISPLAY", "wayland-orlavine-none");
    qputenv("XDG_SESSION_TYPE", "wayland");
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    LogCapture log;
    AppEnvironment env;
    EXPECT_EQ(env.backends().shortcuts, ShortcutBackend::PortalGlobalShortcuts);
    EXPECT_EQ(log.text().count("session: wayland (KDE); shortcuts: portal global shortcuts;"), 1);
    ASSERT_NE(env.portalShortcuts(), nullptr);
    env.shortcuts().define("pushToTalk", Shortcut{Qt::Key_X, Qt::ControlModifier | Qt::MetaModifier});
    // Binding goes over the bus and does not finish at once, so the test polls the state with a
    // generous limit instead of checking it right after define.
    ASSERT_TRUE(
        waitUntil([&] { return env.portalShortcuts()->state() == PortalGlobalShortcuts::State::Bound; },
                  std::chrono::seconds(30)));
    EXPECT_EQ(fake.events(),
              QStringList({"Register com.talmoren.orlavine", "CreateSession", "BindShortcuts"}));
    // Ctrl+Meta+X reaches the portal as the preferred trigger, written in the portal's own
    // spelling.
    EXPECT_EQ(fake.bound().at(0).toObject().value("preferred_trigger").toString(), "CTRL+LOGO+x");
    EXPECT_TRUE(env.portalShortcuts()->canConfigure());
}

} // namespace
