#pragma once

// Synthetic key presses into whatever window has the keyboard focus.
class SyntheticKeyboard {
public:
    virtual ~SyntheticKeyboard() = default;
    // Whether the display lets this process post key events.
    virtual bool isAvailable() const = 0;
    // Ctrl+V, after releasing any modifier the user still holds. False when nothing was posted.
    virtual bool postPaste() = 0;
};
