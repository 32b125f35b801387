#pragma once

#include "Platform/Keyboard/SyntheticKeyboard.h"

#include <QtGlobal>
#include <memory>

class WaylandConnection;
struct wl_seat;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

// Synthetic keys through a virtual keyboard of the compositor's seat (zwp_virtual_keyboard_v1), with a
// US keymap of our own uploaded first, so the chord means the same whatever layout the user types with.
// The keyboard's modifiers are its own: a modifier the user still holds on the real keyboard does not mix
// into the chord.
class WaylandVirtualKeyboard final : public SyntheticKeyboard {
public:
    // Nothing when the compositor offers no virtual keyboard or the keymap cannot be built.
    // `connection` is ready and outlives the keyboard.
    static std::unique_ptr<WaylandVirtualKeyboard> create(WaylandConnection& connection);
    ~WaylandVirtualKeyboard() override;

    bool isAvailable() const override;
    bool postPaste(PasteKeys keys) override;
    // Only the paste chords: no keymap is uploaded for typing text.
    bool canType() const override { return false; }
    QFuture<bool> typeText(const QString&) override { return QtFuture::makeReadyFuture(false); }

private:
    struct Keycodes {
        quint32 shift = 0;
        quint32 control = 0;
        quint32 v = 0;
        quint32 insert = 0;
    };

    WaylandVirtualKeyboard(WaylandConnection& connection, wl_seat* seat,
                           zwp_virtual_keyboard_manager_v1* manager, zwp_virtual_keyboard_v1* keyboard,
                           xkb_context* context, xkb_keymap* keymap, const Keycodes& keycodes);
    void postChord(PasteKeys keys);
    void key(quint32 keycode, bool pressed);

    WaylandConnection& m_connection;
    wl_seat* m_seat;
    zwp_virtual_keyboard_manager_v1* m_manager;
    zwp_virtual_keyboard_v1* m_keyboard;
    xkb_context* m_context;
    xkb_keymap* m_keymap;
    xkb_state* m_state;
    Keycodes m_keycodes;
    // Gone with the keyboard, for the chords still waiting on the compositor.
    std::shared_ptr<int> m_alive = std::make_shared<int>();
};
