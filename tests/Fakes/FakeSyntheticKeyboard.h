/*
 * Records paste and typing requests; availability and success are public switches, and onPaste
 * lets a test act as the window that receives the keystroke.
 */
#pragma once

#include "Platform/Keyboard/SyntheticKeyboard.h"

#include <QStringList>
#include <functional>
#include <optional>

class FakeSyntheticKeyboard final : public SyntheticKeyboard {
public:
    bool available = true;
    bool postSucceeds = true;
    bool typing = true;
    bool typeSucceeds = true;
    int pastes = 0;
    std::optional<PasteKeys> lastKeys;
    QStringList typed;
    // Plays the focused window receiving the keystroke.
    std::function<void()> onPaste;

    bool isAvailable() const override { return available; }
    bool postPaste(PasteKeys keys) override {
        ++pastes;
        lastKeys = keys;
        // onPaste runs only when the paste succeeds, before postPaste returns.
        if (postSucceeds && onPaste)
            onPaste();
        return postSucceeds;
    }
    // Typing needs both switches, so clearing available also rules out typing.
    bool canType() const override { return available && typing; }
    QFuture<bool> typeText(const QString& text) override {
        // The text is recorded even when typeSucceeds is false.
        typed << text;
        return QtFuture::makeReadyFuture(typeSucceeds);
    }
};
