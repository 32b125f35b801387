/*
 * Maps a description of the running session to one backend for each desktop facility and renders
 * that choice as one log line. chooseBackends goes by session kind. A Wayland session is judged
 * only from the compositor globals and portal interfaces already stored in the SessionDescription,
 * so those must be probed before the call. An X11 session gets BackendChoice's default members,
 * and a session with no display gets clipboard-only fallbacks. describeBackends joins fixed
 * phrases from the name overloads.
 */
#include "Platform/Session/BackendChoice.h"

namespace {

// The clipboard is chosen before insertion because insertion depends on it. For example, sway with
// data-control and virtual-keyboard globals gives DataControl plus VirtualKeyboardPaste. A desktop
// with only the RemoteDesktop and Clipboard portals gives PortalClipboard plus RemoteDesktopPaste.
BackendChoice waylandBackends(const SessionDescription& session) {
    BackendChoice choice;
    // Any desktop whose portal binds shortcuts (KDE, GNOME 48+); elsewhere the compositor's own bindings.
    choice.shortcuts = session.portalVersion("org.freedesktop.portal.GlobalShortcuts")
                           ? ShortcutBackend::PortalGlobalShortcuts
                           : ShortcutBackend::CompositorBindings;
    // The wlroots protocol only: the ext_ one of newer compositors has no backend yet.
    const bool dataControl = session.hasGlobal("zwlr_data_control_manager_v1");
    // portalVersion returns an optional, and only its presence matters here: a portal reporting
    // version 0 still counts. The shortcut test above likewise tests presence, not the version
    // number.
    const bool remoteDesktop = session.portalVersion("org.freedesktop.portal.RemoteDesktop").has_value();
    // The Clipboard portal alone is not enough; without RemoteDesktop this stays false and the
    // clipboard falls back to QtClipboard.
    const bool portalClipboard = remoteDesktop && session.portalVersion("org.freedesktop.portal.Clipboard");
    // Data-control wins when both it and the portal clipboard are available.
    if (dataControl)
        choice.clipboard = ClipboardBackend::DataControl;
    else if (portalClipboard)
        choice.clipboard = ClipboardBackend::PortalClipboard;
    else
        choice.clipboard = ClipboardBackend::QtClipboard;
    // The paste chord needs the text on the clipboard first, which only data-control and the portal's
    // clipboard set without focus: a chord without them would paste whatever the clipboard held before.
    const bool setsClipboardWithoutFocus = choice.clipboard != ClipboardBackend::QtClipboard;
    // The virtual keyboard is used only together with data-control. With data-control but no
    // virtual keyboard and RemoteDesktop present, the result is DataControl with
    // RemoteDesktopPaste. With neither the virtual keyboard nor RemoteDesktop, insertion is
    // ClipboardOnly.
    if (dataControl && session.hasGlobal("zwp_virtual_keyboard_manager_v1"))
        choice.insertion = InsertionBackend::VirtualKeyboardPaste;
    else if (setsClipboardWithoutFocus && remoteDesktop)
        choice.insertion = InsertionBackend::RemoteDesktopPaste;
    else
        choice.insertion = InsertionBackend::ClipboardOnly;
    // Without the layer-shell global, no overlay is shown.
    choice.overlay =
        session.hasGlobal("zwlr_layer_shell_v1") ? OverlayBackend::LayerShell : OverlayBackend::NoOverlay;
    choice.activeApplication = session.hasGlobal("zwlr_foreign_toplevel_manager_v1")
                                   ? ActiveApplicationBackend::ForeignToplevel
                                   : ActiveApplicationBackend::NoActiveApplication;
    // This is fixed for every Wayland session, whatever globals are present.
    choice.focus = FocusBackend::AtspiWindowRelative;
    return choice;
}

// Without any display the dictation command and the clipboard are all there is.
BackendChoice displaylessBackends() {
    // The braces fill members in BackendChoice's declaration order. Each member is a distinct enum
    // class, so a reordered struct fails to compile instead of swapping values.
    return {ShortcutBackend::CompositorBindings,
            InsertionBackend::ClipboardOnly,
            ClipboardBackend::QtClipboard,
            OverlayBackend::NoOverlay,
            ActiveApplicationBackend::NoActiveApplication,
            FocusBackend::AtspiScreen};
}

// Wayland is tested first, so a session that also sets DISPLAY reports as Wayland. Example:
// compositor "sway" gives "wayland (sway)", and an empty compositor gives just "wayland".
QString sessionName(const SessionDescription& session) {
    if (session.isWayland())
        return session.compositor.isEmpty() ? QString("wayland") : "wayland (" + session.compositor + ")";
    // "none" matches the displayless branch of chooseBackends.
    return session.x11Display.isEmpty() ? QString("none") : QString("x11");
}

// The switch has no default, so an added enumerator can be flagged by switch warnings; a value
// outside the listed cases yields an empty string.
QString name(ShortcutBackend backend) {
    switch (backend) {
    case ShortcutBackend::X11KeyGrabs:
        return "X11 key grabs";
    case ShortcutBackend::PortalGlobalShortcuts:
        return "portal global shortcuts";
    case ShortcutBackend::CompositorBindings:
        return "compositor bindings";
    }
    return {};
}

QString name(InsertionBackend backend) {
    switch (backend) {
    case InsertionBackend::XTestPaste:
        return "XTest paste keys";
    case InsertionBackend::VirtualKeyboardPaste:
        return "virtual keyboard paste keys";
    case InsertionBackend::RemoteDesktopPaste:
        return "remote-desktop portal keys";
    case InsertionBackend::ClipboardOnly:
        return "clipboard only";
    }
    return {};
}

QString name(ClipboardBackend backend) {
    switch (backend) {
    case ClipboardBackend::QtClipboard:
        return "Qt clipboard";
    case ClipboardBackend::DataControl:
        return "data-control";
    case ClipboardBackend::PortalClipboard:
        return "portal clipboard";
    }
    return {};
}

QString name(OverlayBackend backend) {
    switch (backend) {
    case OverlayBackend::X11ToolWindow:
        return "X11 tool window";
    case OverlayBackend::LayerShell:
        return "layer-shell";
    case OverlayBackend::NoOverlay:
        return "none";
    }
    return {};
}

QString name(ActiveApplicationBackend backend) {
    switch (backend) {
    case ActiveApplicationBackend::X11ActiveWindow:
        return "X11 active window";
    case ActiveApplicationBackend::ForeignToplevel:
        return "foreign-toplevel";
    case ActiveApplicationBackend::NoActiveApplication:
        return "none";
    }
    return {};
}

QString name(FocusBackend backend) {
    switch (backend) {
    case FocusBackend::AtspiScreen:
        return "AT-SPI";
    case FocusBackend::AtspiWindowRelative:
        return "AT-SPI (window-relative)";
    }
    return {};
}

} // namespace

// The order of these tests mirrors sessionName: Wayland first, then DISPLAY, then neither.
BackendChoice chooseBackends(const SessionDescription& session) {
    if (session.isWayland())
        return waylandBackends(session);
    // `{}` value-initializes BackendChoice, taking every default member initializer.
    if (!session.x11Display.isEmpty())
        return {};
    return displaylessBackends();
}

QString describeBackends(const SessionDescription& session, const BackendChoice& choice) {
    return "session: " + sessionName(session) + "; shortcuts: " + name(choice.shortcuts) +
           "; insertion: " + name(choice.insertion) + "; clipboard: " + name(choice.clipboard) +
           "; overlay: " + name(choice.overlay) + "; active application: " + name(choice.activeApplication) +
           "; focus: " + name(choice.focus);
}
