#pragma once

#include "Platform/Keyboard/SyntheticKeyboard.h"

#include <QString>
#include <optional>

// Terminals, known by the focused element's role or by the frontmost window's class or desktop-file
// id, paste with Ctrl+Shift+V; everything else with Ctrl+V.
PasteKeys pasteKeysFor(const QString& focusedRole, const std::optional<QString>& applicationId);
