#pragma once

#include "Platform/Session/SessionDescription.h"

#include <QString>

// Where the push-to-talk and toggle presses come from.
enum class ShortcutBackend {
    X11KeyGrabs,
    // org.freedesktop.portal.GlobalShortcuts: the desktop binds the keys and reports press and release.
    PortalGlobalShortcuts,
    // Key bindings in the compositor's own configuration that run `orlavine --dictation begin|end|toggle`.
    CompositorBindings,
};

// How finished text reaches the focused field.
enum class InsertionBackend {
    XTestPaste,
    VirtualKeyboardPaste,
    // The desktop portal's RemoteDesktop keyboard, which the user allows once.
    RemoteDesktopPaste,
    // Nothing may type into other applications: the text stays on the clipboard and the user is told.
    ClipboardOnly,
};

enum class ClipboardBackend {
    QtClipboard,
    // Sets and reads the clipboard without keyboard focus.
    DataControl,
    // The desktop portal's clipboard, tied to the RemoteDesktop session: also without focus.
    PortalClipboard,
};

enum class OverlayBackend { X11ToolWindow, LayerShell, NoOverlay };

enum class ActiveApplicationBackend { X11ActiveWindow, ForeignToplevel, NoActiveApplication };

enum class FocusBackend {
    // Extents in screen coordinates.
    AtspiScreen,
    // Extents relative to the window, whose position only the compositor knows.
    AtspiWindowRelative,
};

// One backend for each desktop facility.
struct BackendChoice {
    ShortcutBackend shortcuts = ShortcutBackend::X11KeyGrabs;
    InsertionBackend insertion = InsertionBackend::XTestPaste;
    ClipboardBackend clipboard = ClipboardBackend::QtClipboard;
    OverlayBackend overlay = OverlayBackend::X11ToolWindow;
    ActiveApplicationBackend activeApplication = ActiveApplicationBackend::X11ActiveWindow;
    FocusBackend focus = FocusBackend::AtspiScreen;

    bool operator==(const BackendChoice&) const = default;
};

BackendChoice chooseBackends(const SessionDescription& session);

// One line for the log: "session: wayland (sway); shortcuts: …; insertion: …; clipboard: …; overlay: …;
// active application: …; focus: …".
QString describeBackends(const SessionDescription& session, const BackendChoice& choice);
