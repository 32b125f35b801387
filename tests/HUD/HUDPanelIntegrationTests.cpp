/*
 * Runs the real HUD panel on an X11 display. The tests check where it lands under a caret, the
 * window flags and EWMH properties that make it a click-through overlay, and the wait for a caret
 * that is answered later. They also check whether rounded corners come from a window shape mask,
 * depending on whether a compositing manager owns its selection. Window properties are read back
 * with the xprop tool, and screenshots are saved only when an artifacts directory is set in the
 * environment.
 */
#include "Fakes/FakeHUDAnchorSource.h"
#include "Fakes/FakeLoginItemService.h"
#include "HUD/HUDController.h"
#include "HUD/HUDPanel.h"
#include "Storage/Preferences.h"
#include "Support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <xcb/xcb.h>

namespace {

QString xprop(WId window, const QString& property) {
    // Gives xprop up to 5 s and returns whatever it printed by then, so a tool that prints nothing
    // shows up as a failed contains check rather than a hang.
    QProcess process;
    process.start("xprop", {"-id", QString::number(window), property});
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

TEST(HUDPanelOnX11, AppearsUnderTheCaretAsAClickThroughOverlay) {
    // The xcb connection and the xprop calls need the X11 platform plugin, so on any other
    // platform the test stops here.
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
    // The 200×64 panel is centred on the caret's middle x of 401, giving 301, and sits 12 points
    // under the caret's bottom: 300 + 18 + 12 = 330.
    EXPECT_EQ(panel->geometry(), QRect(301, 330, 200, 64));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_FALSE(panel->isActiveWindow());

    auto types = xprop(panel->winId(), "_NET_WM_WINDOW_TYPE");
    EXPECT_TRUE(types.contains("_NET_WM_WINDOW_TYPE_NOTIFICATION")) << types.toStdString();
    auto states = xprop(panel->winId(), "_NET_WM_STATE");
    EXPECT_TRUE(states.contains("_NET_WM_STATE_SKIP_TASKBAR")) << states.toStdString();
    EXPECT_TRUE(states.contains("_NET_WM_STATE_STICKY")) << states.toStdString();

    // Grabbing renders the panel into a pixmap, which checks that it paints at its full size.
    auto image = panel->grab().toImage();
    EXPECT_EQ(image.size(), QSize(200, 64));

    controller.hide();
    EXPECT_TRUE(waitUntil([&] { return !panel->isVisible(); }));
}

void saveScreen(const QRect& area, const QString& name) {
    const QString directory = qEnvironmentVariable("ORLAVINE_ARTIFACTS_DIR");
    // With no directory set, no screenshot is taken, so the test does not depend on one.
    if (directory.isEmpty())
        return;
    QDir().mkpath(directory);
    // grabWindow with window 0 grabs the whole screen, cut to the given area.
    auto shot =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    EXPECT_TRUE(shot.save(directory + "/hud-" + name + ".png")) << name.toStdString();
}

// The caret is asked for off the main thread: the panel shows once the answer is in, and a dictation
// that ended before it shows nothing.
TEST(HUDPanelOnX11, WaitsForTheCaretAndStaysAwayWhenTheDictationEndedFirst) {
    // The first half checks that the panel exists but stays hidden while the caret is unknown,
    // even as the state moves on to Recording. The second half hides the panel before the answer
    // comes and checks that the late answer shows nothing within 300 ms.
    ScratchDirectory directory;
    Preferences preferences(directory.file("preferences.ini"), std::make_unique<FakeLoginItemService>());
    auto owned = std::make_unique<FakeHUDAnchorSource>();
    auto* anchor = owned.get();
    anchor->answerLater = true;
    anchor->caret = QRectF(400, 300, 2, 18);
    HUDController controller(preferences, std::move(owned));

    controller.showPreparing();
    auto* panel = controller.panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(controller.state(), HUDState::Preparing);
    controller.showRecording();
    EXPECT_FALSE(panel->isVisible()) << "nothing is shown before the caret is known";
    // answer hands over the caret the fake held back, so the pending placement can finish.
    anchor->answer();
    ASSERT_TRUE(waitUntil([&] { return panel->isVisible() && panel->windowOpacity() == 1.0; }));
    EXPECT_EQ(panel->geometry(), QRect(301, 330, 200, 64));
    EXPECT_EQ(controller.state(), HUDState::Recording);
    // The area around the caret at (400, 300) covers the panel at (301, 330).
    saveScreen(QRect(250, 250, 300, 200), "placed-after-caret-answer");
    controller.hide();
    ASSERT_TRUE(waitUntil([&] { return !panel->isVisible(); }));

    controller.showPreparing();
    controller.hide();
    anchor->answer();
    // EXPECT_FALSE relies on waitUntil returning false when its bound runs out.
    EXPECT_FALSE(waitUntil([&] { return panel->isVisible(); }, std::chrono::milliseconds(300)))
        << "a late answer does not bring a hidden overlay back";
}

// Owns the compositing manager's selection for as long as it lives, as a running compositor does.
class CompositorStandIn {
public:
    // An input-only 1×1 window is enough to own a selection; it is never mapped.
    CompositorStandIn()
        : m_connection(qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection()) {
        m_window = xcb_generate_id(m_connection);
        auto* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(m_connection, m_window, selection(), XCB_CURRENT_TIME);
        // Asking for the input focus is a round trip, so the server has processed the ownership
        // change by the time the reply comes back. xcb allocates replies with malloc, so the reply
        // is released with std::free.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    ~CompositorStandIn() {
        xcb_destroy_window(m_connection, m_window);
        // The same round trip makes sure the window, and with it the selection, is gone before the
        // next case runs.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

private:
    xcb_atom_t selection() {
        // This is the EWMH compositing manager selection for screen 0; sizeof name - 1 leaves out
        // the terminating zero.
        const char name[] = "_NET_WM_CM_S0";
        auto* reply = xcb_intern_atom_reply(m_connection,
                                            xcb_intern_atom(m_connection, 0, sizeof name - 1, name), nullptr);
        // The atom is copied out before the reply buffer is freed.
        auto atom = reply->atom;
        std::free(reply);
        return atom;
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_window = 0;
};

TEST(HUDPanelOnX11, RoundedCornersAreCutOutOnlyWithoutACompositor) {
    ScratchDirectory directory;
    Preferences preferences(directory.file("preferences.ini"), std::make_unique<FakeLoginItemService>());
    HUDController controller(preferences, std::make_unique<FakeHUDAnchorSource>());
    for (bool compositing : {false, true}) {
        SCOPED_TRACE(compositing ? "compositing" : "no compositor");
        std::optional<CompositorStandIn> compositor;
        if (compositing)
            compositor.emplace();
        controller.showPreparing();
        auto* panel = controller.panel();
        ASSERT_TRUE(waitUntil([&] { return panel->isVisible(); }));
        if (compositing) {
            EXPECT_TRUE(panel->mask().isEmpty());
        } else {
            // Without a compositor, the mask cuts out the corners: (4, 4) lies outside the rounded
            // outline and the centre (100, 32) lies inside it.
            EXPECT_FALSE(panel->mask().contains(QPoint(4, 4)));
            EXPECT_TRUE(panel->mask().contains(QPoint(100, 32)));
        }
        controller.hide();
        ASSERT_TRUE(waitUntil([&] { return !panel->isVisible(); }));
    }
}

} // namespace
