#include "Platform/Display/X11Connection.h"
#include "Platform/Keyboard/XTestAvailability.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <gtest/gtest.h>
// After gtest: Xlib defines None.
#include <X11/Xlib.h>

namespace {

// As when started with -display: $DISPLAY names a server the application does not use.
class DisplayOtherThanTheApplications : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":4242");
    }
    void TearDown() override { qputenv("DISPLAY", m_saved); }

    QByteArray m_saved;
};

TEST_F(DisplayOtherThanTheApplications, OurConnectionsGoToTheApplicationsServer) {
    auto* qtDisplay = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display();
    auto connection = X11Connection::open();
    ASSERT_NE(connection, nullptr);
    EXPECT_STREQ(XDisplayString(connection->display()), XDisplayString(qtDisplay));
    EXPECT_EQ(connection->rootWindow(), DefaultRootWindow(qtDisplay));
    EXPECT_TRUE(displayHasXTest());
}

} // namespace
