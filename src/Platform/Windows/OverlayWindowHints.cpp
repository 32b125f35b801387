/*
 * Sets EWMH hints on an overlay widget's X window through Qt's own xcb connection, and asks
 * whether a compositing manager runs. Each atom is interned separately, with a blocking round
 * trip. markAsOverlayWindow replaces the window type, state and desktop properties, then flushes.
 * Without Qt's X11 native interface markAsOverlayWindow returns at once and isCompositing answers
 * true.
 */
#include "Platform/Windows/OverlayWindowHints.h"

#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <X11/Xlib.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <xcb/xcb.h>

namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    auto* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    // A failed intern gives XCB_ATOM_NONE, which is used as it is.
    if (!reply)
        return XCB_ATOM_NONE;
    xcb_atom_t result = reply->atom;
    std::free(reply);
    return result;
}

void setAtoms(xcb_connection_t* connection, xcb_window_t window, const char* property,
              const std::vector<const char*>& names) {
    std::vector<xcb_atom_t> values;
    values.reserve(names.size());
    for (const char* name : names)
        values.push_back(atom(connection, name));
    // Replaces the whole property with the atoms in the given order; EWMH reads a window type list
    // in order of preference, so NOTIFICATION comes before UTILITY.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(connection, property), XCB_ATOM_ATOM,
                        32, static_cast<uint32_t>(values.size()), values.data());
}

} // namespace

void markAsOverlayWindow(QWidget* window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // The widget must already have its window created.
    if (!x11 || !x11->connection() || !window->windowHandle())
        return;
    auto* connection = x11->connection();
    auto id = static_cast<xcb_window_t>(window->winId());
    setAtoms(connection, id, "_NET_WM_WINDOW_TYPE",
             {"_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_UTILITY"});
    setAtoms(connection, id, "_NET_WM_STATE",
             {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
              "_NET_WM_STATE_SKIP_PAGER"});
    const uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom(connection, "_NET_WM_DESKTOP"),
                        XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    xcb_flush(connection);
}

// A failed reply also counts as compositing.
bool isCompositing() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection() || !x11->display())
        return true;
    auto* connection = x11->connection();
    // Screen 0, for example, gives _NET_WM_CM_S0.
    const auto selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(x11->display()));
    auto* reply = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, atom(connection, selection.c_str())), nullptr);
    if (!reply)
        return true;
    const bool owned = reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
}
