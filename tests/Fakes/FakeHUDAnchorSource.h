/*
 * Gives the HUD caret, element and mouse positions taken from public fields, with the mouse
 * defaulting to (640, 400); with answerLater the rectangles come through a promise that answer()
 * finishes.
 */
#pragma once

#include "HUD/HUDAnchorSource.h"

#include <QPromise>
#include <memory>

class FakeHUDAnchorSource final : public HUDAnchorSource {
public:
    std::optional<QRectF> caret;
    std::optional<QRectF> element;
    std::optional<QPointF> mouse = QPointF(640, 400);
    // When set, answers come only when the test finishes the promise.
    bool answerLater = false;
    std::shared_ptr<QPromise<FocusRectangles>> pending;

    QFuture<FocusRectangles> focusRectangles() override {
        if (!answerLater)
            return QtFuture::makeReadyFuture(FocusRectangles{caret, element});
        pending = std::make_shared<QPromise<FocusRectangles>>();
        pending->start();
        return pending->future();
    }
    std::optional<QPointF> mousePosition() override { return mouse; }

    // Reads caret and element when answered, not when asked, so a test may change them in between;
    // a deferred query must have set pending first.
    void answer() {
        pending->addResult(FocusRectangles{caret, element});
        pending->finish();
    }
};
