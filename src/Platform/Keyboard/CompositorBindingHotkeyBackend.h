#pragma once

#include "Platform/Keyboard/HotkeyBackend.h"

// Shortcuts whose keys the compositor binds in its own configuration, where the binding runs
// `orlavine --dictation …` (DictationCommandService). There is nothing to grab here: a grab stands for the
// user's binding, and the presses arrive as commands, not through the handler.
class CompositorBindingHotkeyBackend final : public HotkeyBackend {
public:
    GrabResult grab(int, const Shortcut&) override { return GrabResult::Grabbed; }
    void ungrab(int) override {}
    void setHandler(Handler) override {}
};
