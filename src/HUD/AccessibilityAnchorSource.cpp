#include "HUD/AccessibilityAnchorSource.h"

#include "Platform/Accessibility/AccessibilityTree.h"
#include "Platform/Windows/ActiveApplicationSource.h"

#include <QCursor>
#include <QGuiApplication>

QFuture<FocusRectangles> AccessibilityAnchorSource::focusRectangles() {
    if (QGuiApplication::screens().isEmpty() || !m_tree.isAvailable())
        return QtFuture::makeReadyFuture(FocusRectangles{});
    return m_tree.focusedElement(m_applications.frontmostProcessId())
        .then(QtFuture::Launch::Sync, [](const std::optional<FocusedElement>& element) {
            FocusRectangles rectangles;
            if (element && element->caretRect)
                rectangles.caret = QRectF(*element->caretRect);
            if (element && element->elementRect)
                rectangles.element = QRectF(*element->elementRect);
            return rectangles;
        });
}

QPointF AccessibilityAnchorSource::mousePosition() {
    return QCursor::pos();
}
