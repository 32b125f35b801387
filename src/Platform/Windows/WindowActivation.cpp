/*
 * Raises and activates every viewable window whose _NET_WM_PID matches a process id, on Qt's X
 * connection. Candidates come from the window manager's _NET_CLIENT_LIST, or the root's children
 * without one. Each candidate's pid and map state are read with a blocking round trip. A match is
 * restacked above and named in a _NET_ACTIVE_WINDOW client message to the root for the window
 * manager, and all those requests go out in one flush at the end.
 */
#include "Platform/Windows/WindowActivation.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>
#include <xcb/xcb.h>

namespace {

// xcb replies are allocated with malloc, and this frees them on every path.
struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <class T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::optional<uint32_t> cardinalProperty(xcb_connection_t* connection, xcb_window_t window,
                                         xcb_atom_t property) {
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    // Fewer than 4 bytes means the property is missing or not a CARDINAL.
    if (!reply || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<uint32_t*>(xcb_get_property_value(reply.get()));
}

bool isViewable(xcb_connection_t* connection, xcb_window_t window) {
    XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

// The application windows the window manager lists; under a reparenting manager the root's children
// are its frames, so those are only the fallback without a manager.
std::vector<xcb_window_t> applicationWindows(xcb_connection_t* connection, xcb_window_t root) {
    auto clientList = internAtom(connection, "_NET_CLIENT_LIST");
    XcbReply<xcb_get_property_reply_t> listed(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, clientList, XCB_ATOM_WINDOW, 0, 4096), nullptr));
    if (listed && listed->format == 32 && xcb_get_property_value_length(listed.get()) > 0) {
        const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(listed.get()));
        // The length is in bytes, so 12 bytes give three windows.
        return {windows, windows + xcb_get_property_value_length(listed.get()) / 4};
    }
    XcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
    if (!tree)
        return {};
    const auto* children = xcb_query_tree_children(tree.get());
    return {children, children + xcb_query_tree_children_length(tree.get())};
}

void activate(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window, xcb_atom_t activeWindow) {
    // The window is restacked directly as well as named in the request to the manager.
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = activeWindow;
    message.data.data32[0] = 1; // from an application
    // No user timestamp is given.
    message.data.data32[1] = XCB_CURRENT_TIME;
    // Sent to the root with the substructure masks, which is how EWMH requests reach the window
    // manager.
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

} // namespace

bool activateWindowsOfProcess(qint64 processId) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return false;
    auto* connection = x11->connection();
    // The root of the first screen.
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    auto pidAtom = internAtom(connection, "_NET_WM_PID");
    auto activeWindow = internAtom(connection, "_NET_ACTIVE_WINDOW");
    bool found = false;
    for (auto window : applicationWindows(connection, root)) {
        // Only windows on screen: hidden ones (menus, the overlay) belong to their toolkit.
        if (cardinalProperty(connection, window, pidAtom) != static_cast<uint32_t>(processId) ||
            !isViewable(connection, window))
            continue;
        activate(connection, root, window, activeWindow);
        found = true;
    }
    xcb_flush(connection);
    // True when any window matched, whether or not the manager acts on the request.
    return found;
}
