#include "HUD/AccessibilityAnchorSource.h"

#include "Platform/Accessibility/AccessibilityTree.h"

#include <QCursor>
#include <QGuiApplication>

std::optional<QRectF> AccessibilityAnchorSource::caretRectangle() {
    if (QGuiApplication::screens().isEmpty() || !m_tree.isAvailable())
        return std::nullopt;
    auto element = m_tree.focusedElement();
    if (!element || !element->caretRect)
        return std::nullopt;
    return QRectF(*element->caretRect);
}

// The accessibility tree reports the caret only; a focused element without one falls through to the mouse.
std::optional<QRectF> AccessibilityAnchorSource::focusedElementRectangle() {
    return std::nullopt;
}

QPointF AccessibilityAnchorSource::mousePosition() {
    return QCursor::pos();
}
