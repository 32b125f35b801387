#include "Platform/Accessibility/DesktopAccessibilitySwitch.h"
#include "Support/TestSupport.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

QString accessibilityStatus() {
    QProcess gdbus;
    gdbus.start("gdbus", {"call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                          "--method", "org.freedesktop.DBus.Properties.Get", "org.a11y.Status", "IsEnabled"});
    gdbus.waitForFinished(5000);
    return QString::fromUtf8(gdbus.readAllStandardOutput()).trimmed();
}

TEST(DesktopAccessibilitySwitch, TurnsTheDesktopsAccessibilityOn) {
    QProcess::execute("gdbus", {"call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                                "/org/a11y/bus", "--method", "org.freedesktop.DBus.Properties.Set",
                                "org.a11y.Status", "IsEnabled", "<false>"});
    ASSERT_EQ(accessibilityStatus(), "(<false>,)");
    enableDesktopAccessibility();
    EXPECT_TRUE(waitUntil([] { return accessibilityStatus() == "(<true>,)"; }));
}

} // namespace
