/*
 * Builds a fixed US keymap with xkbcommon, hands it to a new virtual keyboard on the seat through
 * an in-memory file, and posts paste chords on that keyboard. create finds the keycodes of Shift,
 * Control, V and Insert in that keymap and builds nothing when any one is missing. postPaste sends
 * a lone Shift tap, waits for a compositor round trip, then postChord presses and releases the
 * chord in nested order. Each key call sends the key and then the modifiers of a local xkb_state
 * that tracks only this keyboard's presses, and a weak pointer to m_alive lets a waiting callback
 * see that the keyboard is gone.
 */
#include "Platform/Wayland/WaylandVirtualKeyboard.h"

#include "Core/Logger.h"
#include "Platform/Wayland/WaylandConnection.h"

#include <QElapsedTimer>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <virtual-keyboard-unstable-v1-client-protocol.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace {

// Wayland key codes are the kernel's, eight below XKB's.
constexpr quint32 kXkbOffset = 8;
// The key states the protocol's key event takes: 0 for released, 1 for pressed.
constexpr quint32 kKeyReleased = 0;
constexpr quint32 kKeyPressed = 1;

// The key that yields `keysym` at the first level of the first layout; 0 when none does.
quint32 keycodeFor(xkb_keymap* keymap, xkb_keysym_t keysym) {
    // Keycodes are scanned from lowest to highest, so the lowest code that yields the keysym wins;
    // they are XKB codes, eight above the kernel's.
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap);
         ++code) {
        const xkb_keysym_t* syms = nullptr;
        // Layout 0 and level 0 are the unshifted symbols; a key with none gives a count of 0 and
        // the inner loop does nothing.
        const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
        for (int i = 0; i < count; ++i) {
            if (syms[i] == keysym)
                return code;
        }
    }
    // create treats 0 as not found and gives up.
    return 0;
}

// The keymap as the compositor reads it: a sealed-size file it maps.
int keymapFile(const char* text, size_t size) {
    // An anonymous file in memory, closed on exec, whose descriptor goes to the compositor.
    const int fd = memfd_create("orlavine-keymap", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t written = 0;
    // write may take fewer bytes than asked, so it loops until all of `size` is in; a write of 0
    // or an error closes the descriptor so it does not leak.
    while (written < size) {
        const ssize_t wrote = ::write(fd, text + written, size - written);
        if (wrote <= 0) {
            ::close(fd);
            return -1;
        }
        written += size_t(wrote);
    }
    return fd;
}

// Key event timestamps: milliseconds since the first call, from a monotonic timer started once per
// process. As a quint32 it wraps after 2^32 ms, about 49.7 days.
quint32 milliseconds() {
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return quint32(clock.elapsed());
}

} // namespace

std::unique_ptr<WaylandVirtualKeyboard> WaylandVirtualKeyboard::create(WaylandConnection& connection) {
    if (!connection.global("zwp_virtual_keyboard_manager_v1"))
        return nullptr;
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context)
        return nullptr;
    // Fixed rules make the chord's keycodes independent of the user's own layout.
    const xkb_rule_names names = {
        .rules = "evdev", .model = "pc105", .layout = "us", .variant = "", .options = ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    // Without a keymap every keycode stays 0, so the check below fails.
    const Keycodes keycodes =
        keymap ? Keycodes{keycodeFor(keymap, XKB_KEY_Shift_L), keycodeFor(keymap, XKB_KEY_Control_L),
                          keycodeFor(keymap, XKB_KEY_v), keycodeFor(keymap, XKB_KEY_Insert)}
               : Keycodes{};
    // The size counts the terminating NUL, and the same size is sent with the keymap below.
    const int fd = text ? keymapFile(text, std::strlen(text) + 1) : -1;
    // A failure releases everything made so far: the file, the keymap text, the keymap and the
    // context.
    if (fd < 0 || !keycodes.shift || !keycodes.control || !keycodes.v || !keycodes.insert) {
        Logger::shared().warn("wayland: no keymap for the virtual keyboard");
        if (fd >= 0)
            ::close(fd);
        std::free(text);
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
        return nullptr;
    }
    // Both globals are bound at version 1, and the keyboard is created on this seat.
    auto* manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        connection.bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    auto* seat = static_cast<wl_seat*>(connection.bind(&wl_seat_interface, 1));
    auto* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   quint32(std::strlen(text) + 1));
    ::close(fd);
    std::free(text);
    // The flush sends the keymap out before any key event can follow it.
    connection.flush();
    return std::unique_ptr<WaylandVirtualKeyboard>(
        new WaylandVirtualKeyboard(connection, seat, manager, keyboard, context, keymap, keycodes));
}

WaylandVirtualKeyboard::WaylandVirtualKeyboard(WaylandConnection& connection, wl_seat* seat,
                                               zwp_virtual_keyboard_manager_v1* manager,
                                               zwp_virtual_keyboard_v1* keyboard, xkb_context* context,
                                               xkb_keymap* keymap, const Keycodes& keycodes)
    : m_connection(connection), m_seat(seat), m_manager(manager), m_keyboard(keyboard), m_context(context),
      m_keymap(keymap), m_state(xkb_state_new(keymap)), m_keycodes(keycodes) {}

// The proxies are destroyed, and the destroy requests are flushed, before the xkb state is dropped
// ahead of the keymap and context it refers to.
WaylandVirtualKeyboard::~WaylandVirtualKeyboard() {
    zwp_virtual_keyboard_v1_destroy(m_keyboard);
    zwp_virtual_keyboard_manager_v1_destroy(m_manager);
    wl_seat_destroy(m_seat);
    m_connection.flush();
    xkb_state_unref(m_state);
    xkb_keymap_unref(m_keymap);
    xkb_context_unref(m_context);
}

bool WaylandVirtualKeyboard::isAvailable() const {
    return m_connection.isConnected();
}

// True means only that the Shift tap is queued; the chord goes out later from the round-trip
// callback and is skipped if the keyboard is gone by then.
bool WaylandVirtualKeyboard::postPaste(PasteKeys keys) {
    if (!isAvailable())
        return false;
    // sway hands the focused client our keymap with the first key it takes from this keyboard, and that key
    // can be lost: a lone Shift tap goes first and means nothing, and the chord follows once the compositor
    // has handled it.
    key(m_keycodes.shift, true);
    key(m_keycodes.shift, false);
    m_connection.sync([this, alive = std::weak_ptr<int>(m_alive), keys] {
        if (!alive.expired())
            postChord(keys);
    });
    return true;
}

// Checked again because the connection can drop during the round trip.
void WaylandVirtualKeyboard::postChord(PasteKeys keys) {
    if (!isAvailable())
        return;
    // ControlV takes Control alone and ShiftInsert takes Shift alone; any other value takes both
    // modifiers with V.
    const bool withControl = keys != PasteKeys::ShiftInsert;
    const bool withShift = keys != PasteKeys::ControlV;
    const quint32 main = keys == PasteKeys::ShiftInsert ? m_keycodes.insert : m_keycodes.v;
    if (withControl)
        key(m_keycodes.control, true);
    if (withShift)
        key(m_keycodes.shift, true);
    key(main, true);
    // Keys are released in the reverse order of their presses.
    key(main, false);
    if (withShift)
        key(m_keycodes.shift, false);
    if (withControl)
        key(m_keycodes.control, false);
    m_connection.flush();
}

void WaylandVirtualKeyboard::key(quint32 keycode, bool pressed) {
    // The protocol takes kernel codes, so an XKB code k is sent as k − 8.
    zwp_virtual_keyboard_v1_key(m_keyboard, milliseconds(), keycode - kXkbOffset,
                                pressed ? kKeyPressed : kKeyReleased);
    // The state is updated before the modifiers are sent, so that after a Control press the
    // depressed mask already holds Control.
    xkb_state_update_key(m_state, keycode, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
    zwp_virtual_keyboard_v1_modifiers(m_keyboard, xkb_state_serialize_mods(m_state, XKB_STATE_MODS_DEPRESSED),
                                      xkb_state_serialize_mods(m_state, XKB_STATE_MODS_LATCHED),
                                      xkb_state_serialize_mods(m_state, XKB_STATE_MODS_LOCKED),
                                      xkb_state_serialize_layout(m_state, XKB_STATE_LAYOUT_EFFECTIVE));
}
