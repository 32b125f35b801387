#pragma once

#include "HUD/HUDAnchorSource.h"

class AccessibilityTree;

// The caret from the accessibility tree when it can be reached, the mouse pointer otherwise.
class AccessibilityAnchorSource final : public HUDAnchorSource {
public:
    explicit AccessibilityAnchorSource(AccessibilityTree& tree) : m_tree(tree) {}

    std::optional<QRectF> caretRectangle() override;
    std::optional<QRectF> focusedElementRectangle() override;
    QPointF mousePosition() override;

private:
    AccessibilityTree& m_tree;
};
