#pragma once

#include <QFuture>
#include <QPointF>
#include <QRectF>
#include <optional>

// Where the focused element and its caret stand; each nothing when it cannot be told.
struct FocusRectangles {
    std::optional<QRectF> caret;
    std::optional<QRectF> element;

    bool operator==(const FocusRectangles&) const = default;
};

// Where the user is typing, in global screen coordinates (top-left origin), for placing the overlay.
class HUDAnchorSource {
public:
    virtual ~HUDAnchorSource() = default;
    // Needs the accessibility bus; answered off the main thread.
    virtual QFuture<FocusRectangles> focusRectangles() = 0;
    // Nothing where the session tells no client where the pointer is (Wayland).
    virtual std::optional<QPointF> mousePosition() = 0;
};
