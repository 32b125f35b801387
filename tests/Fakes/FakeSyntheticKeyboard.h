#pragma once

#include "Platform/Keyboard/SyntheticKeyboard.h"

#include <functional>

class FakeSyntheticKeyboard final : public SyntheticKeyboard {
public:
    bool available = true;
    bool postSucceeds = true;
    int pastes = 0;
    // Plays the focused window receiving the keystroke.
    std::function<void()> onPaste;

    bool isAvailable() const override { return available; }
    bool postPaste() override {
        ++pastes;
        if (postSucceeds && onPaste)
            onPaste();
        return postSucceeds;
    }
};
