/*
 * Checks that the desktop accessibility switch turns the session's accessibility status on and
 * that restore() puts it back only when it had been off. The status is the org.a11y.Status
 * IsEnabled property on the accessibility bus, read and written with the gdbus command line. The
 * test runs once from each starting state, and it always ends by leaving the status on.
 */
#include "Platform/Accessibility/DesktopAccessibilitySwitch.h"
#include "Support/TestSupport.h"

#include <QProcess>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Returns the property as gdbus prints it, a one-element tuple such as (<true>,), which the test
// compares as text; the wait is capped at five seconds.
QString accessibilityStatus() {
    QProcess gdbus;
    gdbus.start("gdbus", {"call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                          "--method", "org.freedesktop.DBus.Properties.Get", "org.a11y.Status", "IsEnabled"});
    gdbus.waitForFinished(5000);
    return QString::fromUtf8(gdbus.readAllStandardOutput()).trimmed();
}

void setAccessibilityStatus(bool on) {
    // Sets the status synchronously with a GVariant boolean literal, so the read that follows
    // already sees the new value.
    QProcess::execute("gdbus", {"call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                                "/org/a11y/bus", "--method", "org.freedesktop.DBus.Properties.Set",
                                "org.a11y.Status", "IsEnabled", on ? "<true>" : "<false>"});
}

TEST(DesktopAccessibilitySwitch, TurnsItOnAndBackOffOnlyWhenItWasOff) {
    for (bool wasOn : {false, true}) {
        SCOPED_TRACE(wasOn ? "was on" : "was off");
        setAccessibilityStatus(wasOn);
        // A fatal check, so the switch is never judged from a starting state that could not be
        // set.
        ASSERT_EQ(accessibilityStatus(), wasOn ? "(<true>,)" : "(<false>,)");
        DesktopAccessibilitySwitch desktop;
        QSignalSpy enabled(&desktop, &DesktopAccessibilitySwitch::enabled);
        desktop.enable();
        ASSERT_TRUE(enabled.wait(5000));
        // Polled rather than read once, since the enabled signal alone does not show the bus
        // property has already changed.
        EXPECT_TRUE(waitUntil([] { return accessibilityStatus() == "(<true>,)"; }));
        desktop.restore();
        // Read at once after restore(), so restoring must take effect before it returns.
        EXPECT_EQ(accessibilityStatus(), wasOn ? "(<true>,)" : "(<false>,)");
    }
    setAccessibilityStatus(true);
}

} // namespace
