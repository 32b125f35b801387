/*
 * Checks SwayFocusedWindow, opened on sway's IPC socket path, against the headless sway of the
 * test services. It must follow the focused window's content origin as it moves and disappears,
 * and must refuse a missing socket.
 */
#include "Platform/Wayland/SwayFocusedWindow.h"
#include "Platform/Wayland/SwaySession.h"
#include "Platform/Wayland/WaylandFieldWindow.h"
#include "Support/TestSupport.h"

#include <QDir>

namespace {

using Patience = std::chrono::seconds;

class SwayFocusedWindowTests : public SwaySession {};

TEST_F(SwayFocusedWindowTests, FollowsTheFocusedWindowWhereverItGoes) {
    auto positions = SwayFocusedWindow::connect(qEnvironmentVariable("SWAYSOCK"));
    ASSERT_NE(positions, nullptr);
    WaylandFieldWindow field;
    const QString window = QString("[pid=%1] ").arg(field.processId());

    // Without a border the content starts at the window's corner.
    run("swaymsg", {window + "floating enable, border none, move position 200 150"});
    // Polled because the new position only reaches the source after sway has handled the command.
    EXPECT_TRUE(waitUntil([&] { return positions->origin() == QPoint(200, 150); }, Patience(20)));

    // An empty workspace has nothing whose content could stand anywhere.
    run("swaymsg", {"workspace orlavine-empty"});
    EXPECT_TRUE(waitUntil([&] { return !positions->origin(); }, Patience(20)));
    // back_and_forth returns to the previous workspace, where the floating window still stands at
    // the same place.
    run("swaymsg", {"workspace back_and_forth"});
    EXPECT_TRUE(waitUntil([&] { return positions->origin() == QPoint(200, 150); }, Patience(20)));
}

TEST_F(SwayFocusedWindowTests, NoSocketNoSource) {
    // An empty path and a path with no socket behind it both give nullptr rather than a source.
    EXPECT_EQ(SwayFocusedWindow::connect(QString()), nullptr);
    EXPECT_EQ(SwayFocusedWindow::connect(QDir::tempPath() + "/no-such-sway-socket"), nullptr);
}

} // namespace
