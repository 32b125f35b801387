#pragma once

#include "HUD/HUDAnchorSource.h"

#include <QRectF>

// Overlay geometry, in Qt's global coordinates (origin top left, y growing downwards).
namespace HUDPlacement {

inline constexpr double kPanelWidth = 200;
inline constexpr double kPanelHeight = 64;
inline constexpr double kGap = 12;
inline constexpr double kMargin = 8;

// The anchor from the first source that yields a usable rectangle: caret, focused element, mouse. Nothing
// when none does.
std::optional<QRectF> anchorRectangle(const FocusRectangles& focus, const std::optional<QPointF>& mouse);

// The panel's frame: centred under the anchor, above it when there is no room below, then kept
// inside the visible frame (the left and bottom margins win on a screen too small for the panel).
QRectF panelFrame(const QRectF& anchor, const QRectF& visibleFrame);

// Without an anchor: centred at the bottom of the visible frame, inside its margin.
QRectF bottomCentreFrame(const QRectF& visibleFrame);

} // namespace HUDPlacement
