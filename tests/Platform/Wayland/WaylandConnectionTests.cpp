/*
 * Checks WaylandConnection against the test sway. Readiness must come later, with the ready
 * signal, and only then can globals be looked up by interface name. Sync callbacks must run
 * through the event loop in the order they were queued. A missing compositor must give no
 * connection, and a protocol error must be reported as a disconnection.
 */
#include "Platform/Wayland/SwaySession.h"
#include "Platform/Wayland/WaylandConnection.h"
#include "Support/TestSupport.h"

#include <QSignalSpy>
#include <wayland-client.h>
#include <wlr-data-control-unstable-v1-client-protocol.h>

namespace {

class WaylandConnectionTests : public SwaySession {};

TEST_F(WaylandConnectionTests, ListsTheCompositorsGlobalsOnceReady) {
    auto connection = WaylandConnection::connect();
    ASSERT_NE(connection, nullptr);
    // Globals are learnt from the compositor's events, so the connection is not yet ready when
    // connect returns.
    EXPECT_FALSE(connection->isReady());
    QSignalSpy ready(connection.get(), &WaylandConnection::ready);
    ASSERT_TRUE(ready.wait());
    EXPECT_TRUE(connection->isReady());
    EXPECT_TRUE(connection->isConnected());

    for (const char* interface :
         {"wl_seat", "wl_shm", "wl_compositor", "wl_output", "zwlr_data_control_manager_v1",
          "zwp_virtual_keyboard_manager_v1", "zwlr_layer_shell_v1", "zwlr_foreign_toplevel_manager_v1"}) {
        const auto global = connection->global(interface);
        ASSERT_TRUE(global) << interface;
        EXPECT_GT(global->version, 0u) << interface;
        // The looked-up global must be an entry of the full list, not a copy with different
        // fields.
        EXPECT_TRUE(connection->globals().contains(*global)) << interface;
    }
    EXPECT_FALSE(connection->global("org_example_nothing"));
}

TEST_F(WaylandConnectionTests, SyncAnswersThroughTheEventLoop) {
    auto connection = WaylandConnection::connect();
    ASSERT_NE(connection, nullptr);
    QList<int> order;
    for (int i = 0; i < 3; ++i)
        connection->sync([&order, i] { order.append(i); });
    // Callbacks queued before readiness have not run, since nothing has yet been dispatched.
    EXPECT_TRUE(order.isEmpty());
    QSignalSpy ready(connection.get(), &WaylandConnection::ready);
    ASSERT_TRUE(ready.wait());
    bool last = false;
    // Queued last, after readiness; once it has run, the three earlier callbacks must already have
    // run in their queue order.
    connection->sync([&last] { last = true; });
    EXPECT_TRUE(waitUntil([&] { return last; }, std::chrono::seconds(20)));
    EXPECT_EQ(order, (QList<int>{0, 1, 2}));
}

TEST_F(WaylandConnectionTests, NoCompositorGivesNoConnection) {
    // Each value replaces the display that SwaySession::SetUp set, which it sets again for the
    // next test. connect must then return nullptr for each one.
    for (const char* display : {"", "/nonexistent/wayland-0", "orlavine-test-no-such-socket"}) {
        qputenv("WAYLAND_DISPLAY", display);
        EXPECT_EQ(WaylandConnection::connect(), nullptr) << display;
    }
}

TEST_F(WaylandConnectionTests, AProtocolErrorEndsTheConnection) {
    auto connection = readyConnection();
    ASSERT_NE(connection, nullptr);
    // Raw objects bound through the connection let the test send requests in an order the protocol
    // forbids.
    auto* manager = static_cast<zwlr_data_control_manager_v1*>(
        connection->bind(&zwlr_data_control_manager_v1_interface, 1));
    auto* seat = static_cast<wl_seat*>(connection->bind(&wl_seat_interface, 1));
    ASSERT_TRUE(manager && seat);
    auto* device = zwlr_data_control_manager_v1_get_data_device(manager, seat);
    auto* source = zwlr_data_control_manager_v1_create_data_source(manager);
    zwlr_data_control_device_v1_set_selection(device, source);
    // Offering after the source is set is an error the compositor answers by closing the connection.
    zwlr_data_control_source_v1_offer(source, "text/plain");
    // The spy can be made after the requests because the error is only read back while wait runs
    // the event loop.
    QSignalSpy disconnected(connection.get(), &WaylandConnection::disconnected);
    ASSERT_TRUE(disconnected.wait());
    EXPECT_FALSE(connection->isConnected());
}

} // namespace
