#pragma once

#include "Platform/Keyboard/SyntheticKeyboard.h"

class FakeSyntheticKeyboard final : public SyntheticKeyboard {
public:
    bool available = true;
    bool postSucceeds = true;
    int pastes = 0;

    bool isAvailable() const override { return available; }
    bool postPaste() override {
        ++pastes;
        return postSucceeds;
    }
};
