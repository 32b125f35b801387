/*
 * Translates Qt keys and modifiers into X11 keysyms, keycodes and modifier bits, based on the
 * server's current modifier mapping. readModifierMasks finds which ModN bit holds Alt, Super and
 * Num Lock, with the usual bits as fallback. x11Modifiers, releaseHeldModifiers and the hotkey
 * grabs build on those masks.
 */
#include "Platform/Keyboard/X11Keys.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <array>
#include <utility>

namespace {

// The modifier map has eight rows (Shift, Lock, Control, Mod1 to Mod5) of max_keypermod keycodes
// each, and the row index is the bit. Super_L found in row 6 gives 1<<6, which is Mod4Mask. The
// first row holding the keycode wins. The fallback applies when the keysym has no keycode or sits
// in no row.
unsigned int maskHolding(XModifierKeymap* map, Display* display, KeySym keysym, unsigned int fallback) {
    KeyCode keycode = XKeysymToKeycode(display, keysym);
    if (keycode == 0)
        return fallback;
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int i = 0; i < map->max_keypermod; ++i)
            if (map->modifiermap[modifier * map->max_keypermod + i] == keycode)
                return 1u << modifier;
    return fallback;
}

// Keys outside the letter, Latin-1 and function-key ranges handled in keysymForQtKey.
constexpr std::array<std::pair<int, KeySym>, 24> kSpecialKeys{{
    {Qt::Key_Escape, XK_Escape},
    {Qt::Key_Tab, XK_Tab},
    {Qt::Key_Backspace, XK_BackSpace},
    {Qt::Key_Return, XK_Return},
    {Qt::Key_Enter, XK_KP_Enter},
    {Qt::Key_Insert, XK_Insert},
    {Qt::Key_Delete, XK_Delete},
    {Qt::Key_Pause, XK_Pause},
    {Qt::Key_Print, XK_Print},
    {Qt::Key_Home, XK_Home},
    {Qt::Key_End, XK_End},
    {Qt::Key_Left, XK_Left},
    {Qt::Key_Up, XK_Up},
    {Qt::Key_Right, XK_Right},
    {Qt::Key_Down, XK_Down},
    {Qt::Key_PageUp, XK_Page_Up},
    {Qt::Key_PageDown, XK_Page_Down},
    {Qt::Key_Menu, XK_Menu},
    {Qt::Key_ScrollLock, XK_Scroll_Lock},
    {Qt::Key_Space, XK_space},
    {Qt::Key_Help, XK_Help},
    {Qt::Key_Clear, XK_Clear},
    {Qt::Key_SysReq, XK_Sys_Req},
    {Qt::Key_Cancel, XK_Cancel},
}};

} // namespace

// XQueryKeymap fills a 256-bit vector in which keycode k is bit k%8 of byte k/8; keycode 37, for
// example, is bit 5 of byte 4. Each modifier key found down in those rows gets a synthetic release
// through XTest.
void releaseHeldModifiers(Display* display) {
    char keymap[32] = {};
    XQueryKeymap(display, keymap);
    const auto masks = readModifierMasks(display);
    for (KeyCode keycode :
         modifierKeycodes(display, ShiftMask | ControlMask | masks.alt | masks.super | Mod5Mask))
        if (keymap[keycode / 8] & (1 << (keycode % 8)))
            XTestFakeKeyEvent(display, keycode, False, CurrentTime);
}

X11ModifierMasks readModifierMasks(Display* display) {
    X11ModifierMasks masks;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return masks;
    masks.alt = maskHolding(map, display, XK_Alt_L, Mod1Mask);
    masks.super = maskHolding(map, display, XK_Super_L, Mod4Mask);
    masks.numLock = maskHolding(map, display, XK_Num_Lock, Mod2Mask);
    XFreeModifiermap(map);
    return masks;
}

std::vector<KeyCode> modifierKeycodes(Display* display, unsigned int masks) {
    std::vector<KeyCode> keycodes;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return keycodes;
    for (int modifier = 0; modifier < 8; ++modifier) {
        if (!(masks & (1u << modifier)))
            continue;
        for (int i = 0; i < map->max_keypermod; ++i)
            if (KeyCode keycode = map->modifiermap[modifier * map->max_keypermod + i])
                keycodes.push_back(keycode);
    }
    XFreeModifiermap(map);
    return keycodes;
}

unsigned int x11Modifiers(Qt::KeyboardModifiers modifiers, const X11ModifierMasks& masks) {
    unsigned int bits = 0;
    if (modifiers.testFlag(Qt::ShiftModifier))
        bits |= ShiftMask;
    if (modifiers.testFlag(Qt::ControlModifier))
        bits |= ControlMask;
    if (modifiers.testFlag(Qt::AltModifier))
        bits |= masks.alt;
    if (modifiers.testFlag(Qt::MetaModifier))
        bits |= masks.super;
    return bits;
}

KeySym keysymForQtKey(Qt::Key key) {
    // Qt's letter keys use uppercase codes, while X grabs by the lowercase keysym, so Key_C (0x43)
    // maps to XK_a + 2, which is XK_c.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return XK_a + (key - Qt::Key_A);
    // Qt key codes up to 0xff equal the Latin-1 keysyms, so Key_1 (0x31) maps to keysym 0x31.
    if (key > Qt::Key_Space && key <= 0xff)
        return static_cast<KeySym>(key); // Latin-1 keysyms share the code points
    // F1 to F35 are contiguous in both Qt and X, so an offset is enough.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return XK_F1 + (key - Qt::Key_F1);
    for (const auto& [qtKey, keysym] : kSpecialKeys)
        if (qtKey == key)
            return keysym;
    return NoSymbol;
}
