#include "HUD/HUDPlacement.h"

#include <algorithm>

namespace HUDPlacement {

namespace {

bool usable(const std::optional<QRectF>& rectangle) {
    return rectangle && rectangle->width() > 0 && rectangle->height() > 0;
}

} // namespace

QRectF anchorRectangle(HUDAnchorSource& source) {
    if (auto caret = source.caretRectangle(); usable(caret))
        return *caret;
    if (auto element = source.focusedElementRectangle(); usable(element))
        return *element;
    auto mouse = source.mousePosition();
    return QRectF(mouse.x() - 1, mouse.y() - 12, 2, 24);
}

QRectF panelFrame(const QRectF& anchor, const QRectF& visibleFrame) {
    double x = anchor.center().x() - kPanelWidth / 2;
    double top = anchor.bottom() + kGap;
    if (top + kPanelHeight > visibleFrame.bottom() - kMargin)
        top = anchor.top() - kGap - kPanelHeight;
    x = std::max(visibleFrame.left() + kMargin, std::min(visibleFrame.right() - kPanelWidth - kMargin, x));
    top =
        std::min(visibleFrame.bottom() - kPanelHeight - kMargin, std::max(visibleFrame.top() + kMargin, top));
    return QRectF(x, top, kPanelWidth, kPanelHeight);
}

} // namespace HUDPlacement
