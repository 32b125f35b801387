/*
 * Reads the colour the X11 system tray asks its icons to use: it finds the window that owns the
 * tray selection of the default screen, reads that window's _NET_SYSTEM_TRAY_COLORS, and makes a
 * colour of the first three values. Each reply is held in a unique_ptr that frees it, so every
 * early return releases what was fetched.
 */
#include "Platform/Windows/SystemTrayColors.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <xcb/xcb.h>
// After Qt: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>

namespace {

// xcb replies are allocated with malloc and must be released with free.
struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <class T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t internAtom(xcb_connection_t* connection, const std::string& name) {
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()),
        nullptr));
    // A failed reply gives NONE, and the requests that use it then find no owner or property.
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

std::optional<QColor> systemTrayForeground() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection() || !x11->display())
        return std::nullopt;
    auto* connection = x11->connection();
    const auto selection =
        internAtom(connection, "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x11->display())));
    XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    if (!owner || owner->owner == XCB_NONE)
        return std::nullopt;
    // Foreground, error, warning and success colours, each as red, green and blue of 0–65535.
    XcbReply<xcb_get_property_reply_t> colors(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, owner->owner, internAtom(connection, "_NET_SYSTEM_TRAY_COLORS"),
                         XCB_ATOM_CARDINAL, 0, 12),
        nullptr));
    // Only the first three values, the foreground, are needed; value_len counts 32-bit items here.
    if (!colors || colors->format != 32 || colors->value_len < 3)
        return std::nullopt;
    const auto* rgb = static_cast<const uint32_t*>(xcb_get_property_value(colors.get()));
    // Each value is taken as a 16-bit channel, and alpha is left at its opaque default.
    return QColor::fromRgba64(static_cast<quint16>(rgb[0]), static_cast<quint16>(rgb[1]),
                              static_cast<quint16>(rgb[2]));
}
