/*
 * Checks how a session description becomes one backend for each of shortcuts, text insertion,
 * clipboard, overlay, active application and focus, together with the one log line that reports
 * the choice. The description is made of environment variables plus the Wayland globals and
 * desktop portals found at launch. A single table drives both chooseBackends and describeBackends,
 * so each row pins the choice and its wording together. A second table checks
 * SessionDescription::fromEnvironment, which reads the session type, both display variables and
 * the desktop name from a QProcessEnvironment and leaves globals and portals empty.
 */
#include "Platform/Session/BackendChoice.h"
#include "Support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// Every session built here starts from the same three core globals named 1 to 3, and each added
// interface takes the next name at version 1, so globals({"zwlr_layer_shell_v1"}) ends with {4,
// "zwlr_layer_shell_v1", 1}.
QList<WaylandGlobal> globals(const QStringList& interfaces) {
    QList<WaylandGlobal> list{{1, "wl_compositor", 5}, {2, "wl_seat", 7}, {3, "xdg_wm_base", 2}};
    for (const auto& interface : interfaces)
        list.append({static_cast<quint32>(list.size() + 1), interface, 1});
    return list;
}

// The four wlroots protocols whose presence gives sway every Wayland-specific backend in the
// table.
const QStringList kEveryWlrootsProtocol{"zwlr_data_control_manager_v1", "zwp_virtual_keyboard_manager_v1",
                                        "zwlr_layer_shell_v1", "zwlr_foreign_toplevel_manager_v1"};

// The session fields run as session type, Wayland display, X display, desktop name, desktop list,
// Wayland globals, and portal interfaces with their versions.
struct Case {
    const char* name;
    SessionDescription session;
    BackendChoice expected;
    const char* logLine;
};

// Read across the rows: virtual-keyboard paste needs both the virtual keyboard and zwlr
// data-control. Remote-desktop paste needs RemoteDesktop at version 1 or 2, plus data-control or
// the Clipboard portal to set the text. The Clipboard portal counts only alongside RemoteDesktop,
// and ext_data_control_manager_v1 alone leaves the Qt clipboard. Layer-shell and foreign-toplevel
// follow their globals. The GlobalShortcuts portal selects portal shortcuts, and without it the
// choice is compositor bindings. Wayland rows log window-relative AT-SPI focus, while the X11 and
// empty rows log plain AT-SPI.
const Case kCases[] = {
    {"x11",
     {"x11", "", ":0", "XFCE", {"XFCE"}, {}, {}},
     {},
     "session: x11; shortcuts: X11 key grabs; insertion: XTest paste keys; clipboard: Qt clipboard; overlay: "
     "X11 tool window; active application: X11 active window; focus: AT-SPI"},
    {"sway with every wlroots protocol",
     {"wayland", "wayland-1", "", "sway", {"sway"}, globals(kEveryWlrootsProtocol), {}},
     {ShortcutBackend::CompositorBindings, InsertionBackend::VirtualKeyboardPaste,
      ClipboardBackend::DataControl, OverlayBackend::LayerShell, ActiveApplicationBackend::ForeignToplevel,
      FocusBackend::AtspiWindowRelative},
     "session: wayland (sway); shortcuts: compositor bindings; insertion: virtual keyboard paste keys; "
     "clipboard: data-control; overlay: layer-shell; active application: foreign-toplevel; focus: AT-SPI "
     "(window-relative)"},
    {"sway without the virtual keyboard",
     {"wayland",
      "wayland-1",
      "",
      "sway",
      {},
      globals({"zwlr_data_control_manager_v1", "zwlr_layer_shell_v1", "zwlr_foreign_toplevel_manager_v1"}),
      {}},
     {ShortcutBackend::CompositorBindings, InsertionBackend::ClipboardOnly, ClipboardBackend::DataControl,
      OverlayBackend::LayerShell, ActiveApplicationBackend::ForeignToplevel,
      FocusBackend::AtspiWindowRelative},
     "session: wayland (sway); shortcuts: compositor bindings; insertion: clipboard only; clipboard: "
     "data-control; overlay: layer-shell; active application: foreign-toplevel; focus: AT-SPI "
     "(window-relative)"},
    // A virtual keyboard alone cannot paste: nothing puts the text on the clipboard without focus.
    {"a virtual keyboard without data-control",
     {"wayland", "wayland-1", "", "sway", {}, globals({"zwp_virtual_keyboard_manager_v1"}), {}},
     {ShortcutBackend::CompositorBindings, InsertionBackend::ClipboardOnly, ClipboardBackend::QtClipboard,
      OverlayBackend::NoOverlay, ActiveApplicationBackend::NoActiveApplication,
      FocusBackend::AtspiWindowRelative},
     "session: wayland (sway); shortcuts: compositor bindings; insertion: clipboard only; clipboard: Qt "
     "clipboard; overlay: none; active application: none; focus: AT-SPI (window-relative)"},
    {"GNOME 48 on Wayland",
     {"wayland",
      "wayland-0",
      ":0",
      "GNOME",
      {"GNOME"},
      globals({}),
      {{"org.freedesktop.portal.GlobalShortcuts", 1}, {"org.freedesktop.portal.RemoteDesktop", 2}}},
     {ShortcutBackend::PortalGlobalShortcuts, InsertionBackend::ClipboardOnly, ClipboardBackend::QtClipboard,
      OverlayBackend::NoOverlay, ActiveApplicationBackend::NoActiveApplication,
      FocusBackend::AtspiWindowRelative},
     "session: wayland (GNOME); shortcuts: portal global shortcuts; insertion: clipboard only; clipboard: Qt "
     "clipboard; overlay: none; active application: none; focus: AT-SPI (window-relative)"},
    // Its portal has no GlobalShortcuts: the user binds the commands in GNOME's keyboard settings.
    {"GNOME 43 on Wayland",
     {"wayland",
      "wayland-0",
      ":0",
      "GNOME",
      {"GNOME"},
      globals({}),
      {{"org.freedesktop.portal.RemoteDesktop", 1}, {"org.freedesktop.portal.ScreenCast", 4}}},
     {ShortcutBackend::CompositorBindings, InsertionBackend::ClipboardOnly, ClipboardBackend::QtClipboard,
      OverlayBackend::NoOverlay, ActiveApplicationBackend::NoActiveApplication,
      FocusBackend::AtspiWindowRelative},
     "session: wayland (GNOME); shortcuts: compositor bindings; insertion: clipboard only; clipboard: Qt "
     "clipboard; overlay: none; active application: none; focus: AT-SPI (window-relative)"},
    {"KDE on Wayland",
     {"wayland",
      "wayland-0",
      ":1",
      "KDE",
      {"KDE"},
      globals({"zwlr_layer_shell_v1", "ext_data_control_manager_v1"}),
      {{"org.freedesktop.portal.GlobalShortcuts", 1}}},
     {ShortcutBackend::PortalGlobalShortcuts, InsertionBackend::ClipboardOnly, ClipboardBackend::QtClipboard,
      OverlayBackend::LayerShell, ActiveApplicationBackend::NoActiveApplication,
      FocusBackend::AtspiWindowRelative},
     "session: wayland (KDE); shortcuts: portal global shortcuts; insertion: clipboard only; clipboard: Qt "
     "clipboard; overlay: layer-shell; active application: none; focus: AT-SPI (window-relative)"},
    // Plasma 5.27's portal has RemoteDesktop 1 (no restore tokens); newer ones 2. Either types the chord,
    // with the text put on the clipboard through data-control.
    {"KDE Plasma 5.27 with RemoteDesktop 1 and data-control",
     {"wayland",
      "wayland-0",
      ":1",
      "KDE",
      {"KDE"},
      globals({"zwlr_layer_shell_v1", "zwlr_data_control_manager_v1"}),
      {{"org.freedesktop.portal.GlobalShortcuts", 1}, {"org.freedesktop.portal.RemoteDesktop", 1}}},
     {ShortcutBackend::PortalGlobalShortcuts, InsertionBackend::RemoteDesktopPaste,
      ClipboardBackend::DataControl, OverlayBackend::LayerShell,
      ActiveApplicationBackend::NoActiveApplication, FocusBackend::AtspiWindowRelative},
     "session: wayland (KDE); shortcuts: portal global shortcuts; insertion: remote-desktop portal keys; "
     "clipboard: data-control; overlay: layer-shell; active application: none; focus: AT-SPI "
     "(window-relative)"},
    {"KDE Plasma with RemoteDesktop 2 and data-control",
     {"wayland",
      "wayland-0",
      ":1",
      "KDE",
      {"KDE"},
      globals({"zwlr_layer_shell_v1", "zwlr_data_control_manager_v1", "zwlr_foreign_toplevel_manager_v1"}),
      {{"org.freedesktop.portal.RemoteDesktop", 2}}},
     {ShortcutBackend::CompositorBindings, InsertionBackend::RemoteDesktopPaste,
      ClipboardBackend::DataControl, OverlayBackend::LayerShell, ActiveApplicationBackend::ForeignToplevel,
      FocusBackend::AtspiWindowRelative},
     "session: wayland (KDE); shortcuts: compositor bindings; insertion: remote-desktop portal keys; "
     "clipboard: data-control; overlay: layer-shell; active application: foreign-toplevel; focus: AT-SPI "
     "(window-relative)"},
    // GNOME 43 could type the chord but nothing puts the text on the clipboard without focus: the chord
    // would paste the clipboard's old contents.
    {"GNOME 43 with RemoteDesktop and no Clipboard portal",
     {"wayland",
      "wayland-0",
      ":0",
      "GNOME",
      {"GNOME"},
      globals({}),
      {{"org.freedesktop.portal.RemoteDesktop", 2}, {"org.freedesktop.portal.ScreenCast", 4}}},
     {ShortcutBackend::CompositorBindings, InsertionBackend::ClipboardOnly, ClipboardBackend::QtClipboard,
      OverlayBackend::NoOverlay, ActiveApplicationBackend::NoActiveApplication,
      FocusBackend::AtspiWindowRelative},
     "session: wayland (GNOME); shortcuts: compositor bindings; insertion: clipboard only; clipboard: Qt "
     "clipboard; overlay: none; active application: none; focus: AT-SPI (window-relative)"},
    {"GNOME 48 with RemoteDesktop 2 and the Clipboard portal",
     {"wayland",
      "wayland-0",
      ":0",
      "GNOME",
      {"GNOME"},
      globals({}),
      {{"org.freedesktop.portal.Clipboard", 1},
       {"org.freedesktop.portal.GlobalShortcuts", 1},
       {"org.freedesktop.portal.RemoteDesktop", 2}}},
     {ShortcutBackend::PortalGlobalShortcuts, InsertionBackend::RemoteDesktopPaste,
      ClipboardBackend::PortalClipboard, OverlayBackend::NoOverlay,
      ActiveApplicationBackend::NoActiveApplication, FocusBackend::AtspiWindowRelative},
     "session: wayland (GNOME); shortcuts: portal global shortcuts; insertion: remote-desktop portal keys; "
     "clipboard: portal clipboard; overlay: none; active application: none; focus: AT-SPI (window-relative)"},
    // The portal's clipboard exists only within a RemoteDesktop session.
    {"a Clipboard portal without RemoteDesktop",
     {"wayland", "wayland-0", "", "GNOME", {"GNOME"}, globals({}), {{"org.freedesktop.portal.Clipboard", 1}}},
     {ShortcutBackend::CompositorBindings, InsertionBackend::ClipboardOnly, ClipboardBackend::QtClipboard,
      OverlayBackend::NoOverlay, ActiveApplicationBackend::NoActiveApplication,
      FocusBackend::AtspiWindowRelative},
     "session: wayland (GNOME); shortcuts: compositor bindings; insertion: clipboard only; clipboard: Qt "
     "clipboard; overlay: none; active application: none; focus: AT-SPI (window-relative)"},
    // XWayland's DISPLAY reaches X11 windows only: the session is still Wayland's.
    {"only XWayland's display under a Wayland session",
     {"wayland", "", ":0", "", {}, {}, {}},
     {ShortcutBackend::CompositorBindings, InsertionBackend::ClipboardOnly, ClipboardBackend::QtClipboard,
      OverlayBackend::NoOverlay, ActiveApplicationBackend::NoActiveApplication,
      FocusBackend::AtspiWindowRelative},
     "session: wayland; shortcuts: compositor bindings; insertion: clipboard only; clipboard: Qt clipboard; "
     "overlay: none; active application: none; focus: AT-SPI (window-relative)"},
    {"nothing at all",
     {},
     {ShortcutBackend::CompositorBindings, InsertionBackend::ClipboardOnly, ClipboardBackend::QtClipboard,
      OverlayBackend::NoOverlay, ActiveApplicationBackend::NoActiveApplication, FocusBackend::AtspiScreen},
     "session: none; shortcuts: compositor bindings; insertion: clipboard only; clipboard: Qt clipboard; "
     "overlay: none; active application: none; focus: AT-SPI"},
};

// SCOPED_TRACE puts the row name on any failure, since all rows share one test body.
TEST(BackendChoiceTest, EachSessionGetsOneBackendPerFacilityAndOneLogLine) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto choice = chooseBackends(c.session);
        EXPECT_EQ(choice, c.expected);
        // The X11 row expects a default-constructed choice, and its line still names X11 key
        // grabs, XTest paste keys, an X11 tool window and the X11 active window. The desktop name
        // is printed in parentheses for Wayland rows but not for the X11 row's XFCE.
        EXPECT_EQ(describeBackends(c.session, choice), QString(c.logLine));
    }
}

// Session type and both display variables are copied as found, so sway's row, which has no
// XDG_SESSION_TYPE, gets an empty type despite WAYLAND_DISPLAY. The desktop name comes from
// XDG_CURRENT_DESKTOP or from a compositor's own variable, as the Hyprland row shows, where the
// value abc is not used. The desktop list keeps every colon-separated entry.
TEST(SessionDescriptionTest, TheVariablesNameTheSessionAndItsCompositor) {
    const struct {
        const char* name;
        QStringList variables;
        // The last two fields stay empty in every row, because the environment carries no globals
        // or portals.
        SessionDescription expected;
    } cases[] = {
        {"X11 desktop",
         {"XDG_SESSION_TYPE=x11", "DISPLAY=:0", "XDG_CURRENT_DESKTOP=XFCE"},
         {"x11", "", ":0", "XFCE", {"XFCE"}, {}, {}}},
        {"sway names itself through its socket",
         {"WAYLAND_DISPLAY=wayland-1", "SWAYSOCK=/run/user/1000/sway-ipc.sock", "XDG_CURRENT_DESKTOP=sway"},
         {"", "wayland-1", "", "sway", {"sway"}, {}, {}}},
        {"Hyprland names itself through its instance",
         {"XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=wayland-1", "HYPRLAND_INSTANCE_SIGNATURE=abc"},
         {"wayland", "wayland-1", "", "Hyprland", {}, {}, {}}},
        {"a desktop list names the desktop, not the distribution before it",
         {"XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=wayland-0", "XDG_CURRENT_DESKTOP=ubuntu:GNOME"},
         {"wayland", "wayland-0", "", "GNOME", {"ubuntu", "GNOME"}, {}, {}}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A default-constructed QProcessEnvironment is empty rather than a copy of the test
        // process's own environment, so only the listed variables are visible.
        QProcessEnvironment environment;
        // section('=', 0, 0) takes the name before the first '=' and section('=', 1) everything
        // after it, so a value holding further '=' signs stays whole.
        for (const auto& variable : c.variables)
            environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
        // The "nothing" row expects a default description from an empty environment.
        EXPECT_EQ(SessionDescription::fromEnvironment(environment), c.expected);
    }
}

} // namespace
