/*
 * Checks that activateWindowsOfProcess finds a process's windows only where the parameterised
 * layout says it should. Each case builds a client window, either inside a mapped frame or
 * directly under the root, tags it with a _NET_WM_PID that no process has, and may list it in the
 * root's _NET_CLIENT_LIST. It then compares the returned flag with expectFound. SetUp borrows Qt's
 * own xcb connection and root window, and TearDown removes the list and destroys every window
 * made, so no case sees another case's windows.
 */
#include "Platform/Windows/WindowActivation.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace {

// No process has this id, so only the windows made here carry it.
constexpr uint32_t kOtherProcess = 4'000'000'001u;

struct Layout {
    const char* name;
    bool framed; // the client sits inside a frame, as under a reparenting window manager
    bool listed; // the root's _NET_CLIENT_LIST names the client
    bool mapped;
    bool expectFound;
};

class WindowActivation : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        ASSERT_NE(x11, nullptr);
        m_connection = x11->connection();
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }

    void TearDown() override {
        xcb_delete_property(m_connection, m_root, atom("_NET_CLIENT_LIST"));
        for (auto window : m_windows)
            xcb_destroy_window(m_connection, window);
        xcb_flush(m_connection);
    }

    // Interns with only_if_exists set to 0, so a name the server does not know yet is created
    // instead of coming back as none; xcb allocates the reply and the caller frees it here.
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr);
        auto atom = reply->atom;
        std::free(reply);
        return atom;
    }

    xcb_window_t createWindow(xcb_window_t parent, bool mapped) {
        auto window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, parent, 0, 0, 100, 80, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (mapped)
            xcb_map_window(m_connection, window);
        // Inserting at the front makes TearDown destroy a client before its frame; destroying the
        // frame first would already take the client with it.
        m_windows.insert(m_windows.begin(), window);
        return window;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    std::vector<xcb_window_t> m_windows;
};

TEST_P(WindowActivation, FindsTheOtherProcesssWindowsWhereTheWindowManagerListsThem) {
    const auto layout = GetParam();
    auto parent = layout.framed ? createWindow(m_root, true) : m_root;
    auto client = createWindow(parent, layout.mapped);
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, client, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                        32, 1, &kOtherProcess);
    // Only listed layouts set _NET_CLIENT_LIST. framed_unlisted shows that a framed client the
    // list leaves out is not found, while top_level_without_manager is found with no list at all.
    if (layout.listed)
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, atom("_NET_CLIENT_LIST"),
                            XCB_ATOM_WINDOW, 32, 1, &client);
    // A round trip: the server has taken every request above.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));

    EXPECT_EQ(activateWindowsOfProcess(kOtherProcess), layout.expectFound);
}

INSTANTIATE_TEST_SUITE_P(Layouts, WindowActivation,
                         ::testing::Values(Layout{"framed_and_listed", true, true, true, true},
                                           Layout{"framed_unlisted", true, false, true, false},
                                           Layout{"listed_but_hidden", true, true, false, false},
                                           Layout{"top_level_without_manager", false, false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
