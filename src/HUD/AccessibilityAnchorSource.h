#pragma once

#include "HUD/HUDAnchorSource.h"

class AccessibilityTree;
class ActiveApplicationSource;

// The caret, else the focused element, of the active application from the accessibility tree when it
// can be reached; else the mouse.
class AccessibilityAnchorSource final : public HUDAnchorSource {
public:
    AccessibilityAnchorSource(AccessibilityTree& tree, ActiveApplicationSource& applications)
        : m_tree(tree), m_applications(applications) {}

    QFuture<FocusRectangles> focusRectangles() override;
    std::optional<QPointF> mousePosition() override;

private:
    AccessibilityTree& m_tree;
    ActiveApplicationSource& m_applications;
};
