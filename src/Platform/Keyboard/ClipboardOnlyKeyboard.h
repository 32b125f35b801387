#pragma once

#include "Platform/Keyboard/SyntheticKeyboard.h"

// For sessions that let no client type into other applications: nothing is posted, so the text stays
// on the clipboard and the user is told.
class ClipboardOnlyKeyboard final : public SyntheticKeyboard {
public:
    bool isAvailable() const override { return false; }
    bool postPaste(PasteKeys) override { return false; }
    bool canType() const override { return false; }
    QFuture<bool> typeText(const QString&) override { return QtFuture::makeReadyFuture(false); }
};
