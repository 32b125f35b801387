/*
 * Checks systemTrayForeground against an X11 tray manager that the test builds itself on Qt's own
 * X connection. The helper class makes an input-only window, sets _NET_SYSTEM_TRAY_COLORS on it as
 * 32-bit cardinals when given any, and claims the _NET_SYSTEM_TRAY_S0 selection. Its destructor
 * destroys the window, which ends its ownership of the selection, so each scope of the test sees
 * one tray or none.
 */
#include "Platform/Windows/SystemTrayColors.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

// A stand-in tray manager: owns the tray selection and may offer colours, as panels do.
class TrayManagerStandIn {
public:
    // Uses the XCB connection Qt itself uses. The window is made on the first screen's root.
    explicit TrayManagerStandIn(const std::vector<uint32_t>& colours)
        : m_connection(qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection()) {
        auto* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (!colours.empty())
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window,
                                atom("_NET_SYSTEM_TRAY_COLORS"), XCB_ATOM_CARDINAL, 32,
                                static_cast<uint32_t>(colours.size()), colours.data());
        xcb_set_selection_owner(m_connection, m_window, atom("_NET_SYSTEM_TRAY_S0"), XCB_CURRENT_TIME);
        // The round trip makes the server apply the window, the property and the ownership before
        // the test queries the tray.
        roundTrip();
    }
    ~TrayManagerStandIn() {
        xcb_destroy_window(m_connection, m_window);
        roundTrip();
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr);
        auto atom = reply->atom;
        std::free(reply);
        return atom;
    }
    void roundTrip() {
        // Any request with a reply acts as a barrier: once the input-focus reply is back, the
        // server has processed every earlier request on this connection.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_window = 0;
};

TEST(SystemTrayColors, TheForegroundIsTheFirstOfTheTraysColours) {
    EXPECT_EQ(systemTrayForeground(), std::nullopt) << "no tray";
    {
        TrayManagerStandIn tray({});
        EXPECT_EQ(systemTrayForeground(), std::nullopt) << "a tray that offers no colours";
    }
    {
        // Only the first three values are compared, as the foreground's 16-bit red, green and blue
        // channels, hence QColor::fromRgba64.
        TrayManagerStandIn tray({0xFFFF, 0x8080, 0x0000, 0xFFFF, 0, 0, 0xFFFF, 0xFFFF, 0, 0, 0xFFFF, 0});
        EXPECT_EQ(systemTrayForeground(), QColor::fromRgba64(0xFFFF, 0x8080, 0x0000));
    }
    {
        // Two values are fewer than the three that one colour needs, so no foreground can be read.
        TrayManagerStandIn tray({0xFFFF, 0xFFFF});
        EXPECT_EQ(systemTrayForeground(), std::nullopt) << "not even a whole foreground";
    }
}

} // namespace
