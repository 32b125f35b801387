#pragma once

#include "Platform/Accessibility/AccessibilityTree.h"

#include <chrono>

// The focused element through AT-SPI: the active window of each application on the accessibility
// bus is searched for the element in the focused state. Every call is bounded by a timeout and the
// whole search by a deadline, so a hung application costs a short wait, never a frozen caller.
class AtspiAccessibilityTree final : public AccessibilityTree {
public:
    explicit AtspiAccessibilityTree(
        std::chrono::milliseconds callTimeout = std::chrono::milliseconds(250),
        std::chrono::milliseconds searchDeadline = std::chrono::milliseconds(1500));

    bool isAvailable() override;
    std::optional<FocusedElement> focusedElement() override;

private:
    std::chrono::milliseconds m_callTimeout;
    std::chrono::milliseconds m_searchDeadline;
};
