#pragma once

#include "HUD/HUDAnchorSource.h"

class FakeHUDAnchorSource final : public HUDAnchorSource {
public:
    std::optional<QRectF> caret;
    std::optional<QRectF> element;
    QPointF mouse{640, 400};

    std::optional<QRectF> caretRectangle() override { return caret; }
    std::optional<QRectF> focusedElementRectangle() override { return element; }
    QPointF mousePosition() override { return mouse; }
};
