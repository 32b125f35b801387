#pragma once

#include "Platform/Keyboard/Shortcut.h"

#include <functional>

// System-wide key grabs. Each grab has an id chosen by the caller; a held key reports one press
// and one release, never auto-repeats.
class HotkeyBackend {
public:
    enum class GrabResult { Grabbed, TakenByAnotherClient, UnsupportedKey, Unavailable };
    using Handler = std::function<void(int id, bool pressed)>;

    virtual ~HotkeyBackend() = default;
    // The name behind an id, told once before any grab. A backend that binds shortcuts by name (the
    // desktop portal) binds every declared one, with keys or without.
    virtual void declare(int, const QString&) {}
    virtual GrabResult grab(int id, const Shortcut& shortcut) = 0;
    virtual void ungrab(int id) = 0;
    // Called on the main thread for each press and release of a grabbed shortcut.
    virtual void setHandler(Handler handler) = 0;
};
