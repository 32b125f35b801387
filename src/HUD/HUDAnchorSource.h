#pragma once

#include <QPointF>
#include <QRectF>
#include <optional>

// Where the user is typing, in global screen coordinates (top-left origin), for placing the overlay.
class HUDAnchorSource {
public:
    virtual ~HUDAnchorSource() = default;
    // Both need Accessibility trust; each answers nothing when it cannot tell.
    virtual std::optional<QRectF> caretRectangle() = 0;
    virtual std::optional<QRectF> focusedElementRectangle() = 0;
    virtual QPointF mousePosition() = 0;
};
