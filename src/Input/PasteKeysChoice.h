#pragma once

#include "Platform/Keyboard/SyntheticKeyboard.h"

#include <QString>
#include <optional>

// The chord the target pastes with, from the frontmost window's class or desktop-file id and the focused
// element's role: xterm, rxvt and Emacs with Shift+Insert, other terminals with Ctrl+Shift+V, everything
// else with Ctrl+V.
PasteKeys pasteKeysFor(const QString& focusedRole, const std::optional<QString>& applicationId);

// The chord as the user types it, for notices.
QString pasteKeysText(PasteKeys keys);
