#include "Fakes/FakeHUDAnchorSource.h"
#include "Fakes/FakeLoginItemService.h"
#include "HUD/HUDController.h"
#include "HUD/HUDPanel.h"
#include "Storage/Preferences.h"
#include "Support/TestSupport.h"

#include <QApplication>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

QString xprop(WId window, const QString& property) {
    QProcess process;
    process.start("xprop", {"-id", QString::number(window), property});
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

TEST(HUDPanelOnX11, AppearsUnderTheCaretAsAClickThroughOverlay) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "runs on the test display";
    ScratchDirectory directory;
    Preferences preferences(directory.file("preferences.ini"), std::make_unique<FakeLoginItemService>());
    auto anchor = std::make_unique<FakeHUDAnchorSource>();
    anchor->caret = QRectF(400, 300, 2, 18);
    HUDController controller(preferences, std::move(anchor));

    controller.showPreparing();
    auto* panel = controller.panel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return panel->isVisible() && panel->windowOpacity() == 1.0; }));
    EXPECT_EQ(panel->geometry(), QRect(301, 330, 200, 64));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_FALSE(panel->isActiveWindow());

    auto types = xprop(panel->winId(), "_NET_WM_WINDOW_TYPE");
    EXPECT_TRUE(types.contains("_NET_WM_WINDOW_TYPE_NOTIFICATION")) << types.toStdString();
    auto states = xprop(panel->winId(), "_NET_WM_STATE");
    EXPECT_TRUE(states.contains("_NET_WM_STATE_SKIP_TASKBAR")) << states.toStdString();
    EXPECT_TRUE(states.contains("_NET_WM_STATE_STICKY")) << states.toStdString();

    auto image = panel->grab().toImage();
    EXPECT_EQ(image.size(), QSize(200, 64));

    controller.hide();
    EXPECT_TRUE(waitUntil([&] { return !panel->isVisible(); }));
}

} // namespace
