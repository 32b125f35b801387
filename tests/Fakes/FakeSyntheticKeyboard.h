#pragma once

#include "Platform/Keyboard/SyntheticKeyboard.h"

#include <functional>
#include <optional>

class FakeSyntheticKeyboard final : public SyntheticKeyboard {
public:
    bool available = true;
    bool postSucceeds = true;
    int pastes = 0;
    std::optional<PasteKeys> lastKeys;
    // Plays the focused window receiving the keystroke.
    std::function<void()> onPaste;

    bool isAvailable() const override { return available; }
    bool postPaste(PasteKeys keys) override {
        ++pastes;
        lastKeys = keys;
        if (postSucceeds && onPaste)
            onPaste();
        return postSucceeds;
    }
};
