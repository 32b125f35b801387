#include "HUD/AccessibilityAnchorSource.h"

#include <QCursor>
#include <QGuiApplication>

std::optional<FocusedElement> AccessibilityAnchorSource::focused() {
    if (QGuiApplication::screens().isEmpty() || !m_tree.isAvailable())
        return std::nullopt;
    return m_tree.focusedElement();
}

std::optional<QRectF> AccessibilityAnchorSource::caretRectangle() {
    m_element = focused();
    if (!m_element || !m_element->caretRect)
        return std::nullopt;
    return QRectF(*m_element->caretRect);
}

// Asked right after the caret, so the element found for it serves here too.
std::optional<QRectF> AccessibilityAnchorSource::focusedElementRectangle() {
    if (!m_element || !m_element->elementRect)
        return std::nullopt;
    return QRectF(*m_element->elementRect);
}

QPointF AccessibilityAnchorSource::mousePosition() {
    return QCursor::pos();
}
