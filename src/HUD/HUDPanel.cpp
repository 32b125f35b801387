#include "HUD/HUDPanel.h"

#include "HUD/HUDController.h"
#include "HUD/HUDPlacement.h"
#include "HUD/HUDView.h"
#include "Platform/Windows/OverlayWindowHints.h"

HUDPanel::HUDPanel(HUDController& controller)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput),
      m_view(new HUDView(controller, this)), m_fade(this, "windowOpacity") {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle("Orlavine overlay");
    resize(static_cast<int>(HUDPlacement::kPanelWidth), static_cast<int>(HUDPlacement::kPanelHeight));
    m_view->setGeometry(rect());
    connect(&m_fade, &QPropertyAnimation::finished, this, [this] {
        if (m_fade.endValue().toDouble() == 0.0)
            QWidget::hide();
    });
}

void HUDPanel::showAt(const QRectF& frame) {
    m_fade.stop();
    setGeometry(frame.toRect());
    m_view->setGeometry(rect());
    // Without a compositor the transparent corners would be drawn black.
    if (isCompositing())
        clearMask();
    else
        setMask(m_view->cardRegion());
    setWindowOpacity(0);
    show();
    raise();
    m_fade.setDuration(30);
    m_fade.setStartValue(0.0);
    m_fade.setEndValue(1.0);
    m_fade.start();
}

void HUDPanel::fadeOut() {
    if (!isVisible())
        return;
    m_fade.stop();
    m_fade.setDuration(180);
    m_fade.setStartValue(windowOpacity());
    m_fade.setEndValue(0.0);
    m_fade.start();
}

void HUDPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    markAsOverlayWindow(this);
}
