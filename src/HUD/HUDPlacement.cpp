/*
 * Pure geometry that chooses where the overlay goes, from the caret, the focused element or the
 * mouse, and keeps it inside a screen's available area.
 */
#include "HUD/HUDPlacement.h"

#include <algorithm>

namespace HUDPlacement {

namespace {

// A rectangle with zero or negative width or height counts as missing, so a zero-sized caret falls
// through to the element.
bool usable(const std::optional<QRectF>& rectangle) {
    return rectangle && rectangle->width() > 0 && rectangle->height() > 0;
}

} // namespace

std::optional<QRectF> anchorRectangle(const FocusRectangles& focus, const std::optional<QPointF>& mouse) {
    if (usable(focus.caret))
        return *focus.caret;
    if (usable(focus.element))
        return *focus.element;
    if (!mouse)
        return std::nullopt;
    // The pointer becomes a 2×24 rectangle centred on it, e.g. (500, 300) gives (499, 288, 2, 24).
    return QRectF(mouse->x() - 1, mouse->y() - 12, 2, 24);
}

QRectF bottomCentreFrame(const QRectF& visibleFrame) {
    return QRectF(visibleFrame.center().x() - kPanelWidth / 2, visibleFrame.bottom() - kMargin - kPanelHeight,
                  kPanelWidth, kPanelHeight);
}

QRectF panelFrame(const QRectF& anchor, const QRectF& visibleFrame) {
    double x = anchor.center().x() - kPanelWidth / 2;
    double top = anchor.bottom() + kGap;
    // For example, with the visible bottom at 1000 and the anchor bottom at 950, top 962 plus 64
    // exceeds 992, so the panel moves 12 above the anchor.
    if (top + kPanelHeight > visibleFrame.bottom() - kMargin)
        top = anchor.top() - kGap - kPanelHeight;
    // The min is applied before the max, so on a frame too narrow for the panel the left margin
    // wins.
    x = std::max(visibleFrame.left() + kMargin, std::min(visibleFrame.right() - kPanelWidth - kMargin, x));
    top =
        std::min(visibleFrame.bottom() - kPanelHeight - kMargin, std::max(visibleFrame.top() + kMargin, top));
    return QRectF(x, top, kPanelWidth, kPanelHeight);
}

} // namespace HUDPlacement
