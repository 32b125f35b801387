/*
 * Hosts the HUD view in a frameless, input-transparent top-level widget and fades it through a
 * windowOpacity animation. Without an overlay surface the widget is a real window, marked as an
 * overlay when shown. With a surface, the widget is shown but never put on screen, and a 33 ms
 * timer renders the view at the current opacity into an image that is pushed to the surface. A
 * fade that ends at zero hides the widget, and the next frame tick then stops the timer and hides
 * the surface.
 */
#include "HUD/HUDPanel.h"

#include "HUD/HUDController.h"
#include "HUD/HUDPlacement.h"
#include "HUD/HUDView.h"
#include "Platform/Windows/OverlaySurface.h"
#include "Platform/Windows/OverlayWindowHints.h"

#include <QPainter>

namespace {

// The view's own animations run at display rate; the surface gets a frame this often.
constexpr int kSurfaceFrameMilliseconds = 33;

} // namespace

HUDPanel::HUDPanel(HUDController& controller, OverlaySurface* surface)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput),
      m_view(new HUDView(controller, this)), m_fade(this, "windowOpacity"), m_surface(surface) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle("Orlavine overlay");
    resize(static_cast<int>(HUDPlacement::kPanelWidth), static_cast<int>(HUDPlacement::kPanelHeight));
    m_view->setGeometry(rect());
    // Only a fade-out, which ends at zero, hides the widget; a fade-in that ends at 1 leaves it
    // shown.
    connect(&m_fade, &QPropertyAnimation::finished, this, [this] {
        if (m_fade.endValue().toDouble() == 0.0)
            QWidget::hide();
    });
    if (!m_surface)
        return;
    // Shown, so that the view animates, but never as a window.
    setAttribute(Qt::WA_DontShowOnScreen);
    m_frames.setInterval(kSurfaceFrameMilliseconds);
    connect(&m_frames, &QTimer::timeout, this, &HUDPanel::pushFrame);
}

void HUDPanel::pushFrame() {
    // Once a fade-out has hidden the widget, the next tick stops the frames and clears the
    // surface.
    if (!isVisible()) {
        m_frames.stop();
        m_surface->hide();
        return;
    }
    // A premultiplied image cleared to transparent keeps the corners outside the card see-through.
    QImage frame(size(), QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    // The opacity is applied while painting, so the fade appears in the pushed image.
    painter.setOpacity(windowOpacity());
    m_view->render(&painter, {}, {}, QWidget::DrawChildren);
    painter.end();
    m_surface->show(frame, pos());
}

void HUDPanel::showAt(const QRectF& frame) {
    // Stops a running fade-out, whose finish would otherwise hide the panel that is being shown.
    m_fade.stop();
    setGeometry(frame.toRect());
    m_view->setGeometry(rect());
    // Without a compositor the transparent corners would be drawn black.
    if (m_surface || isCompositing())
        clearMask();
    else
        setMask(m_view->cardRegion());
    setWindowOpacity(0);
    show();
    raise();
    // The fade-in takes 30 ms, against 180 ms for the fade-out.
    m_fade.setDuration(30);
    m_fade.setStartValue(0.0);
    m_fade.setEndValue(1.0);
    m_fade.start();
    if (m_surface) {
        // The first frame is pushed at once instead of 33 ms later.
        pushFrame();
        m_frames.start();
    }
}

void HUDPanel::fadeOut() {
    if (!isVisible())
        return;
    m_fade.stop();
    m_fade.setDuration(180);
    // Starting from the current opacity lets a fade-in that was cut short fade out without a jump.
    m_fade.setStartValue(windowOpacity());
    m_fade.setEndValue(0.0);
    m_fade.start();
}

void HUDPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only a real window is marked; with a surface nothing is mapped.
    if (!m_surface)
        markAsOverlayWindow(this);
}
