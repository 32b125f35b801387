#pragma once

#include <QFuture>
#include <QString>

// The chord that pastes: terminals keep Ctrl+V for the literal next character, and where Ctrl+Shift+V is
// not bound either (xterm, Emacs) Shift+Insert inserts the primary selection or the clipboard.
enum class PasteKeys { ControlV, ControlShiftV, ShiftInsert };

// Synthetic key presses into whatever window has the keyboard focus.
class SyntheticKeyboard {
public:
    virtual ~SyntheticKeyboard() = default;
    // Whether the display lets this process post key events.
    virtual bool isAvailable() const = 0;
    // The paste chord, after releasing any modifier the user still holds. False when nothing was posted.
    virtual bool postPaste(PasteKeys keys) = 0;
    // Whether typeText can type text of any script here.
    virtual bool canType() const = 0;
    // Main thread. Types the text key by key, for text that must not pass through the clipboard. True once
    // the focused window has taken every key; false when nothing was typed, or not all of it for sure.
    virtual QFuture<bool> typeText(const QString& text) = 0;
};
