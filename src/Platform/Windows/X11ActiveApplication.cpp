/*
 * Answers which application, process and window are in front on X11, over an Xlib connection of
 * its own. Each query takes the active window from the root's _NET_ACTIVE_WINDOW, else the input
 * focus, then reads properties on that window and, through fromActiveWindow, on its ancestors up
 * to the root. An application id is the desktop-file id of the window or of its transient-for
 * parents, else its WM_CLASS class and then its instance. X calls that may meet a vanished window
 * run under an X11ErrorTrap, and a failed sync makes the answer empty.
 */
#include "Platform/Windows/X11ActiveApplication.h"

#include "Core/Logger.h"
#include "Platform/Display/X11Connection.h"
#include "Platform/Display/X11ErrorTrap.h"

#include <X11/Xutil.h>

namespace {

// Walking up from a focused child window to its top-level stops here at the latest.
constexpr int kMaxAncestors = 32;

// Any type is accepted: clients disagree on STRING and UTF8_STRING, WINDOW and CARDINAL.
std::optional<QByteArray> property(Display* display, Window window, const char* name) {
    // With only_if_exists, an atom no client ever created ends the read at once, since no window
    // can carry the property.
    Atom atom = XInternAtom(display, name, True);
    if (atom == None)
        return std::nullopt;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    X11ErrorTrap trap(display);
    // The length is in 32-bit units, so at most 4096 bytes are read, and a longer value is cut.
    int status = XGetWindowProperty(display, window, atom, 0, 1024, False, AnyPropertyType, &actualType,
                                    &format, &count, &remaining, &data);
    bool failed = trap.sync() != Success || status != Success;
    std::optional<QByteArray> result;
    // A type of None means the window has no such property.
    if (!failed && data && actualType != None) {
        // Xlib returns format-32 data as longs, so three items on a 64-bit long make 24 bytes;
        // formats 8 and 16 take 1 and 2 bytes per item.
        int unit = format == 32 ? int(sizeof(long)) : format / 8;
        result = QByteArray(reinterpret_cast<const char*>(data), int(count) * unit);
    }
    if (data)
        XFree(data);
    return result;
}

Window activeWindow(Display* display, Window root) {
    auto value = property(display, root, "_NET_ACTIVE_WINDOW");
    // A window id of 0 falls through to the input focus.
    if (value && value->size() >= int(sizeof(long)))
        if (auto window = *reinterpret_cast<const unsigned long*>(value->constData()))
            return window;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // PointerRoot means the focus follows the pointer, so there is no one window.
    return focus == PointerRoot ? None : focus;
}

std::optional<QString> desktopFileIdOf(Display* display, Window window) {
    for (const char* name : {"_GTK_APPLICATION_ID", "_KDE_NET_WM_DESKTOP_FILE"}) {
        auto value = property(display, window, name);
        // NULs are removed; "foo.desktop" then loses its last 8 characters, the suffix, and
        // becomes "foo".
        auto id = value ? QString::fromUtf8(*value).remove(QChar(0)) : QString();
        if (id.endsWith(".desktop"))
            id.chop(8);
        if (!id.isEmpty())
            return id;
    }
    return std::nullopt;
}

Window transientParentOf(Display* display, Window window) {
    Window parent = None;
    X11ErrorTrap trap(display);
    // A zero status means the window has no transient-for hint.
    Status status = XGetTransientForHint(display, window, &parent);
    if (trap.sync() != Success || !status)
        return None;
    return parent;
}

std::optional<QString> applicationIdOf(Display* display, Window window) {
    if (auto id = desktopFileIdOf(display, window))
        return id;
    // A dialog (a file chooser, say) names its application only on its parent, the main window.
    Window dialog = window;
    for (int depth = 0; depth < kMaxAncestors; ++depth) {
        Window parent = transientParentOf(display, dialog);
        // A window that names itself as its parent ends the walk, and so do 32 steps.
        if (parent == None || parent == dialog)
            break;
        if (auto id = desktopFileIdOf(display, parent))
            return id;
        dialog = parent;
    }
    auto value = property(display, window, "WM_CLASS");
    if (!value)
        return std::nullopt;
    // Two NUL-terminated strings: the instance, then the class.
    auto parts = value->split('\0');
    // The class comes first: "xterm\0XTerm\0" splits into "xterm", "XTerm" and "", and gives
    // "XTerm".
    for (int i : {1, 0})
        if (i < parts.size() && !parts[i].isEmpty())
            return QString::fromLatin1(parts[i]);
    return std::nullopt;
}

std::optional<qint64> processIdOf(Display* display, Window window) {
    auto value = property(display, window, "_NET_WM_PID");
    if (!value || value->size() < int(sizeof(long)))
        return std::nullopt;
    // A pid of 0 counts as none.
    if (auto process = *reinterpret_cast<const unsigned long*>(value->constData()))
        return qint64(process);
    return std::nullopt;
}

// The first answer of read for the active window or, as the focus may sit on a child of the
// application's top-level window, for one of its ancestors.
template <class T>
std::optional<T> fromActiveWindow(Display* display, Window root, Window window,
                                  std::optional<T> (*read)(Display*, Window)) {
    Window current = window;
    // The walk stops at the root, at a missing window or after 32 levels.
    for (int depth = 0; depth < kMaxAncestors && current != None && current != root; ++depth) {
        if (auto answer = read(display, current))
            return answer;
        Window parentRoot = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        X11ErrorTrap trap(display);
        // Only the parent is used, and the children list is freed.
        Status status = XQueryTree(display, current, &parentRoot, &parent, &children, &count);
        if (children)
            XFree(children);
        if (trap.sync() != Success || !status)
            break;
        current = parent;
    }
    return std::nullopt;
}

} // namespace

std::unique_ptr<X11ActiveApplication> X11ActiveApplication::create() {
    auto connection = X11Connection::open();
    // Nothing when no X connection can be opened.
    if (!connection)
        return nullptr;
    return std::unique_ptr<X11ActiveApplication>(new X11ActiveApplication(std::move(connection)));
}

X11ActiveApplication::X11ActiveApplication(std::unique_ptr<X11Connection> connection)
    : m_connection(std::move(connection)) {}

X11ActiveApplication::~X11ActiveApplication() = default;

std::optional<QString> X11ActiveApplication::frontmostApplicationId() {
    Display* display = m_connection->display();
    Window root = m_connection->rootWindow();
    Window window = activeWindow(display, root);
    if (window == None || window == root)
        return std::nullopt;
    if (auto id = fromActiveWindow(display, root, window, &applicationIdOf))
        return id;
    // The window id is logged in hexadecimal.
    Logger::shared().warn(QString("Frontmost window 0x%1 has no application id or class").arg(window, 0, 16));
    return std::nullopt;
}

std::optional<FrontmostWindow> X11ActiveApplication::frontmostWindow() {
    Display* display = m_connection->display();
    Window root = m_connection->rootWindow();
    Window window = activeWindow(display, root);
    if (window == None || window == root)
        return std::nullopt;
    int x = 0;
    int y = 0;
    Window child = None;
    X11ErrorTrap trap(display);
    // Translates the window's own (0, 0) into root coordinates; the child result is not used.
    Bool onScreen = XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    // A window that is gone by now is no window in front.
    if (trap.sync() != Success || !onScreen)
        return std::nullopt;
    // The id and origin belong to the active window itself, which may be a child of the top-level
    // window.
    return FrontmostWindow{quint64(window), QPoint(x, y)};
}

std::optional<qint64> X11ActiveApplication::frontmostProcessId() {
    Display* display = m_connection->display();
    Window root = m_connection->rootWindow();
    Window window = activeWindow(display, root);
    if (window == None || window == root)
        return std::nullopt;
    // Unlike the application id, a missing pid is not logged.
    return fromActiveWindow(display, root, window, &processIdOf);
}
