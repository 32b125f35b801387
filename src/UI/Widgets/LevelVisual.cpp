/*
 * Draws three concentric coral circles under a five-bar waveform symbol. setLevel turns the level
 * into targets for the springs behind the two outer diameters; a 16 ms precise timer steps them by
 * measured elapsed time and stops once both rest, while a 150 ms timer walks the lit bar back and
 * forth; hideEvent stops both timers.
 */
#include "UI/Widgets/LevelVisual.h"

#include "Style/BrandColors.h"
#include "Style/Icons.h"
#include "Style/Ink.h"

#include <QPainter>
#include <algorithm>

namespace {

// Diameters in pixels: at level 0.5 the outer circle heads for 160 + 80 = 240 and the middle one
// for 150 + 45 = 195; at level 1 the outer reaches 320, the widget's full side.
constexpr double kOuterRest = 160;
constexpr double kOuterSwell = 160;
constexpr double kMiddleRest = 150;
constexpr double kMiddleSwell = 90;
constexpr double kInner = 130;
constexpr int kSymbolSide = 44;
constexpr qreal kDimBarOpacity = 0.35;

QColor coral(qreal opacity) {
    auto color = Color::brandCoral();
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

} // namespace

LevelVisual::LevelVisual(QWidget* parent)
    : QWidget(parent), m_outer(0.18, 0.55, kOuterRest), m_middle(0.25, 0.6, kMiddleRest) {
    setFixedSize(kSide, kSide);
    m_frameTimer.setInterval(16);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, &LevelVisual::advanceFrame);
    m_barTimer.setInterval(150);
    connect(&m_barTimer, &QTimer::timeout, this, &LevelVisual::advanceBar);
}

void LevelVisual::setLevel(float level) {
    const double clamped = std::clamp(static_cast<double>(level), 0.0, 1.0);
    if (!isVisible()) {
        // Nobody sees the way there: the next showing starts from where the level is.
        m_outer.jumpTo(kOuterRest + kOuterSwell * clamped);
        m_middle.jumpTo(kMiddleRest + kMiddleSwell * clamped);
        return;
    }
    m_outer.setTarget(kOuterRest + kOuterSwell * clamped);
    m_middle.setTarget(kMiddleRest + kMiddleSwell * clamped);
    startCircles();
}

void LevelVisual::startCircles() {
    // A running timer already steps both springs, and two resting springs have nothing to animate.
    if (m_frameTimer.isActive() || (m_outer.isAtRest() && m_middle.isAtRest()))
        return;
    // Restarting the clock keeps the first frame's elapsed time from counting the idle time before
    // it.
    m_frameClock.start();
    m_frameTimer.start();
}

void LevelVisual::advanceFrame() {
    const double seconds = static_cast<double>(m_frameClock.restart()) / 1000;
    m_outer.advance(seconds);
    m_middle.advance(seconds);
    if (m_outer.isAtRest() && m_middle.isAtRest())
        m_frameTimer.stop();
    update();
}

void LevelVisual::advanceBar() {
    // With five bars the lit one goes 0, 1, 2, 3, 4, 3, 2, 1, 0, 1, turning back at each end.
    if (m_litBar + m_barDirection < 0 || m_litBar + m_barDirection >= kBarCount)
        m_barDirection = -m_barDirection;
    m_litBar += m_barDirection;
    update();
}

void LevelVisual::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPointF centre = QRectF(rect()).center();
    auto circle = [&](double diameter, const QColor& color) {
        painter.setBrush(color);
        painter.drawEllipse(centre, diameter / 2, diameter / 2);
    };
    circle(m_outer.value(), coral(0.16));
    circle(m_middle.value(), coral(0.28));
    // The opaque inner disc is drawn last, over the translucent circles, at a fixed 130 px.
    circle(kInner, coral(1));

    const QRectF symbol(centre.x() - kSymbolSide / 2.0, centre.y() - kSymbolSide / 2.0, kSymbolSide,
                        kSymbolSide);
    // Each bar is its own element of the same symbol drawn in the same square; only the lit one is
    // at full opacity.
    for (int bar = 0; bar < kBarCount; ++bar) {
        painter.setOpacity(bar == m_litBar ? 1 : kDimBarOpacity);
        painter.drawPixmap(symbol.topLeft(),
                           Icons::elementPixmap("waveform", QString("bar%1").arg(bar + 1), kSymbolSide,
                                                Ink::onAccent(), devicePixelRatioF()));
    }
}

void LevelVisual::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_barTimer.start();
    startCircles();
}

void LevelVisual::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_barTimer.stop();
    m_frameTimer.stop();
}
