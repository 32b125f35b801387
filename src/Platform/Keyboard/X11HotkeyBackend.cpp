/*
 * Turns each shortcut into passive key grabs on the root window over a dedicated X connection
 * whose socket a notifier watches. processEvents drains the queue, drops auto-repeat pairs,
 * re-grabs everything after a keymap change and hands key events to handleKey. handleKey tracks at
 * most one held shortcut in m_heldId and m_heldKeycode. It reports a press when a grabbed keycode
 * arrives with exactly its modifiers, and a release when that same keycode goes up.
 */
#include "Platform/Keyboard/X11HotkeyBackend.h"

#include "Core/Logger.h"
#include "Platform/Display/X11Connection.h"
#include "Platform/Display/X11ErrorTrap.h"
#include "Platform/Keyboard/X11Keys.h"

#include <QSocketNotifier>
#include <QTimer>
#include <X11/XKBlib.h>
#include <array>

namespace {

// The server matches grab modifiers exactly, so every lock state needs its own grab. With Num Lock
// on Mod2 the list is 0, LockMask, Mod2Mask and LockMask|Mod2Mask.
std::array<unsigned int, 4> lockCombinations(unsigned int numLock) {
    return {0u, static_cast<unsigned int>(LockMask), numLock, LockMask | numLock};
}

} // namespace

std::unique_ptr<X11HotkeyBackend> X11HotkeyBackend::create(QObject* parent) {
    auto connection = X11Connection::open();
    if (!connection)
        return nullptr;
    return std::unique_ptr<X11HotkeyBackend>(new X11HotkeyBackend(std::move(connection), parent));
}

X11HotkeyBackend::X11HotkeyBackend(std::unique_ptr<X11Connection> connection, QObject* parent)
    : QObject(parent), m_connection(std::move(connection)),
      m_notifier(new QSocketNotifier(m_connection->fileDescriptor(), QSocketNotifier::Read, this)) {
    Bool supported = False;
    // With detectable auto-repeat on, a held key sends no release between repeats. If the server
    // refuses, processEvents drops the release and press pairs that share a time stamp.
    XkbSetDetectableAutoRepeat(m_connection->display(), True, &supported);
    if (!supported)
        Logger::shared().info("X server lacks detectable auto-repeat; repeats are filtered by time");
    connect(m_notifier, &QSocketNotifier::activated, this, &X11HotkeyBackend::processEvents);
}

X11HotkeyBackend::~X11HotkeyBackend() {
    for (const auto& [id, grab] : m_grabs)
        ungrabKeys(grab);
    // Flushes the ungrabs to the server before the connection member is destroyed.
    XSync(m_connection->display(), False);
}

HotkeyBackend::GrabResult X11HotkeyBackend::grab(int id, const Shortcut& shortcut) {
    // Grabbing an id again first drops its old keys, and reports a release if that shortcut was
    // held.
    ungrab(id);
    Display* display = m_connection->display();
    KeySym keysym = keysymForQtKey(shortcut.key);
    // A key with no keysym, or one absent from the current keymap, yields keycode 0.
    KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
    if (keycode == 0)
        return GrabResult::UnsupportedKey;
    auto masks = readModifierMasks(display);
    Grab grab{shortcut, keycode, x11Modifiers(shortcut.modifiers, masks)};
    int error;
    {
        // The trap collects errors from all four grabs. sync waits for the server's reply, so a
        // BadAccess is known before this returns.
        X11ErrorTrap trap(display);
        for (unsigned int locks : lockCombinations(masks.numLock))
            XGrabKey(display, static_cast<int>(grab.keycode), grab.modifiers | locks,
                     m_connection->rootWindow(), False, GrabModeAsync, GrabModeAsync);
        error = trap.sync();
    }
    // Events may have been read into Xlib's queue while waiting: the socket will not say so again.
    QTimer::singleShot(0, this, &X11HotkeyBackend::processEvents);
    // Some of the four combinations may have succeeded, so all of them are released before
    // failing. BadAccess means another client already holds that key and modifier combination.
    if (error != Success) {
        ungrabKeys(grab);
        return error == BadAccess ? GrabResult::TakenByAnotherClient : GrabResult::UnsupportedKey;
    }
    m_grabs[id] = grab;
    return GrabResult::Grabbed;
}

void X11HotkeyBackend::ungrab(int id) {
    auto found = m_grabs.find(id);
    if (found == m_grabs.end())
        return;
    ungrabKeys(found->second);
    m_grabs.erase(found);
    XFlush(m_connection->display());
    // A shortcut that goes away while held counts as released, so no recording is left running.
    if (m_heldId == id) {
        m_heldId.reset();
        if (m_handler)
            m_handler(id, false);
    }
}

void X11HotkeyBackend::ungrabKeys(const Grab& grab) {
    Display* display = m_connection->display();
    X11ErrorTrap trap(display);
    // Releases the same four lock combinations that grab took. Errors for combinations that were
    // never grabbed are trapped and ignored.
    for (unsigned int locks : lockCombinations(readModifierMasks(display).numLock))
        XUngrabKey(display, static_cast<int>(grab.keycode), grab.modifiers | locks,
                   m_connection->rootWindow());
    trap.sync();
}

void X11HotkeyBackend::regrabAll() {
    // A new keymap can move a shortcut's key to another keycode.
    std::map<int, Shortcut> shortcuts;
    for (const auto& [id, grab] : m_grabs)
        shortcuts.emplace(id, grab.shortcut);
    for (const auto& [id, shortcut] : shortcuts)
        if (grab(id, shortcut) != GrabResult::Grabbed)
            Logger::shared().warn("Global shortcut " + shortcut.toString() +
                                  " was lost with the new keyboard map");
}

void X11HotkeyBackend::processEvents() {
    Display* display = m_connection->display();
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify) {
            // Updates Xlib's cached keymap, so the XKeysymToKeycode call in grab sees the new
            // keycodes.
            XRefreshKeyboardMapping(&event.xmapping);
            regrabAll();
            continue;
        }
        if (event.type != KeyPress && event.type != KeyRelease)
            continue;
        // Without detectable auto-repeat a repeat is a release and a press with the same time stamp.
        if (event.type == KeyRelease && XPending(display) > 0) {
            XEvent next;
            XPeekEvent(display, &next);
            if (next.type == KeyPress && next.xkey.keycode == event.xkey.keycode &&
                next.xkey.time == event.xkey.time) {
                XNextEvent(display, &next);
                continue;
            }
        }
        handleKey(event.type == KeyPress, event.xkey.keycode, event.xkey.state);
    }
}

void X11HotkeyBackend::handleKey(bool pressed, unsigned int keycode, unsigned int state) {
    if (!pressed) {
        // The modifiers may be gone by now: the key alone ends the press.
        if (!m_heldId || keycode != m_heldKeycode)
            return;
        int id = *m_heldId;
        m_heldId.reset();
        if (m_handler)
            m_handler(id, false);
        return;
    }
    if (m_heldId)
        return; // a repeat, or a second shortcut while the first is held
    auto masks = readModifierMasks(m_connection->display());
    // Lock bits such as Caps Lock and Num Lock are masked out. Ctrl+X with Caps Lock on arrives as
    // ControlMask|LockMask and matches ControlMask. Exact equality keeps Ctrl+Shift+X from firing
    // a Ctrl+X grab.
    unsigned int relevant = ShiftMask | ControlMask | masks.alt | masks.super;
    // If several grabs match, the lowest id wins, because std::map iterates in key order.
    for (const auto& [id, grab] : m_grabs) {
        if (grab.keycode == keycode && (state & relevant) == grab.modifiers) {
            m_heldId = id;
            m_heldKeycode = keycode;
            if (m_handler)
                m_handler(id, true);
            return;
        }
    }
}
