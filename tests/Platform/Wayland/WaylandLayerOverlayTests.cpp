/*
 * Checks WaylandLayerOverlay on the test sway using screenshots taken with grim. A frame shown at
 * a point must appear there above a focused TestFieldWindow, and a second frame must replace it in
 * place. The field must keep both focus and keyboard, and hide must remove the frame.
 */
#include "Platform/Wayland/SwaySession.h"
#include "Platform/Wayland/WaylandConnection.h"
#include "Platform/Wayland/WaylandFieldWindow.h"
#include "Platform/Wayland/WaylandLayerOverlay.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>

namespace {

class WaylandLayerOverlayTests : public SwaySession {
protected:
    // The whole output as grim sees it; kept under build/e2e-artifacts/ when named.
    static QImage screenshot(const QString& name) {
        const QString folder = QString::fromLocal8Bit(qgetenv("ORLAVINE_E2E_ARTIFACTS"));
        // Without ORLAVINE_E2E_ARTIFACTS the shot goes to the temp folder. mkpath makes any folder
        // still missing.
        const QString path = folder.isEmpty() ? QDir::temp().filePath(name) : QDir(folder).filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        run("grim", {path});
        return QImage(path);
    }
};

TEST_F(WaylandLayerOverlayTests, ShowsAboveTheFocusedWindowWithoutTakingTheKeyboard) {
    WaylandFieldWindow field;
    auto connection = readyConnection();
    ASSERT_NE(connection, nullptr);
    auto overlay = WaylandLayerOverlay::create(*connection);
    ASSERT_NE(overlay, nullptr);

    QImage frame(200, 64, QImage::Format_ARGB32_Premultiplied);
    frame.fill(QColor(255, 0, 0));
    overlay->show(frame, {300, 200});
    // The 200 by 64 frame at (300, 200) spans x 300–499 and y 200–263. So (400, 232) is its
    // centre, (298, 232) lies two pixels left of it and (400, 266) two pixels below it, and the
    // colour must be found inside but not outside.
    const auto shown = [&](const QImage& shot, QColor colour) {
        return shot.pixelColor(400, 232) == colour && shot.pixelColor(298, 232) != colour &&
               shot.pixelColor(400, 266) != colour;
    };
    EXPECT_TRUE(waitUntil([&] { return shown(screenshot("wayland-layer-overlay.png"), QColor(255, 0, 0)); },
                          std::chrono::seconds(20)));
    // A later frame replaces the first in place.
    frame.fill(QColor(0, 0, 255));
    overlay->show(frame, {300, 200});
    EXPECT_TRUE(waitUntil([&] { return shown(screenshot("wayland-layer-overlay.png"), QColor(0, 0, 255)); },
                          std::chrono::seconds(20)));
    // Showing the overlay must neither move sway's focus nor make the client report losing the
    // keyboard.
    EXPECT_EQ(WaylandFieldWindow::focusedNode().value("app_id").toString(), "TestFieldWindow");
    EXPECT_FALSE(field.printed("focus:out"));

    overlay->hide();
    EXPECT_TRUE(waitUntil(
        [&] {
            return screenshot("wayland-layer-overlay-hidden.png").pixelColor(400, 232) != QColor(0, 0, 255);
        },
        std::chrono::seconds(20)));
}

} // namespace
