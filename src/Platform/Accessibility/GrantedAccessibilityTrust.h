#pragma once

#include "Platform/Accessibility/AccessibilityTrust.h"

// Wayland has no per-client grant to ask the user for: what this process may do to other applications
// follows from the protocols the compositor offers, chosen once at start.
class GrantedAccessibilityTrust final : public AccessibilityTrust {
public:
    using AccessibilityTrust::AccessibilityTrust;

    bool isTrusted() const override { return true; }
    void update() override {}
    bool checkTrusted() override { return true; }
};
