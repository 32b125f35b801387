/*
 * Tells the overlay where the user is typing: the caret and focused-element rectangles of the
 * frontmost process, taken from the accessibility tree, and the pointer position where the
 * platform reports one.
 */
#include "HUD/AccessibilityAnchorSource.h"

#include "Platform/Accessibility/AccessibilityTree.h"
#include "Platform/Windows/ActiveApplicationSource.h"

#include <QCursor>
#include <QGuiApplication>

QFuture<FocusRectangles> AccessibilityAnchorSource::focusRectangles() {
    // With no screen or no accessibility tree, an already finished future with both rectangles
    // empty is returned, so the caller can place the panel without waiting.
    if (QGuiApplication::screens().isEmpty() || !m_tree.isAvailable())
        return QtFuture::makeReadyFuture(FocusRectangles{});
    const auto window = m_applications.frontmostWindow();
    // The frontmost window's origin is captured by value because the continuation runs after this
    // method has returned; it is passed to onScreen along with the found element.
    std::optional<QPoint> origin = window ? window->origin : std::nullopt;
    return m_tree.focusedElement(m_applications.frontmostProcessId())
        .then(QtFuture::Launch::Sync, [origin](const std::optional<FocusedElement>& found) {
            FocusRectangles rectangles;
            if (!found)
                return rectangles;
            const auto element = found->onScreen(origin);
            if (element.caretRect)
                rectangles.caret = QRectF(*element.caretRect);
            if (element.elementRect)
                rectangles.element = QRectF(*element.elementRect);
            return rectangles;
        });
}

std::optional<QPointF> AccessibilityAnchorSource::mousePosition() {
    // Under Wayland no pointer position is reported, so without a caret or element the placement
    // falls back to the bottom centre of the screen.
    if (QGuiApplication::platformName() == "wayland")
        return std::nullopt;
    return QCursor::pos();
}
