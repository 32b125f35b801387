#pragma once

#include "HUD/HUDAnchorSource.h"
#include "Platform/Accessibility/AccessibilityTree.h"

// The caret, else the focused element, from the accessibility tree when it can be reached; else the mouse.
class AccessibilityAnchorSource final : public HUDAnchorSource {
public:
    explicit AccessibilityAnchorSource(AccessibilityTree& tree) : m_tree(tree) {}

    std::optional<QRectF> caretRectangle() override;
    std::optional<QRectF> focusedElementRectangle() override;
    QPointF mousePosition() override;

private:
    std::optional<FocusedElement> focused();

    AccessibilityTree& m_tree;
    std::optional<FocusedElement> m_element;
};
